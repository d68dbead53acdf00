/* Common types of the Atlas C SDK interface: export macro, records passed by value,
 * and the opaque handle types. Every function is declared once, in the acs_*.def lists
 * that acs.h includes. */
#ifndef ACS_COMMON_H
#define ACS_COMMON_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define ACS_API __declspec(dllimport)
#elif defined(ACS_BUILDING_ENGINE)
#define ACS_API __attribute__((visibility("default")))
#else
#define ACS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Outcome of the last call made on the calling thread. code 0 means success;
 * category is an opaque tag of the error's family (never dereferenced by callers). */
typedef struct ACS_Error {
    int code;
    const void* category;
} ACS_Error;

/* Error codes set by the engine. */
enum {
    ACS_ERR_NONE = 0,
    ACS_ERR_INVALID_ARGUMENT = 1,
    ACS_ERR_NOT_SUPPORTED = 2,
    ACS_ERR_FILE_NOT_FOUND = 3,
    ACS_ERR_IO = 4,
    ACS_ERR_BAD_FORMAT = 5,
    ACS_ERR_OUT_OF_RANGE = 6,
    ACS_ERR_OUT_OF_MEMORY = 7,
    ACS_ERR_NO_DATA = 8,
    ACS_ERR_INTERNAL = 99
};

/* A temperature (or other measured value). unit: 0 Celsius, 1 Fahrenheit, 2 Kelvin.
 * state: 1 valid, 0 invalid (not a number, outside the image, ...). */
typedef struct ACS_ThermalValue {
    double value;
    int unit;
    int state;
} ACS_ThermalValue;

/* A temperature difference; same fields as ACS_ThermalValue. */
typedef struct ACS_ThermalDelta {
    double value;
    int unit;
    int state;
} ACS_ThermalDelta;

typedef struct ACS_Point {
    int x;
    int y;
} ACS_Point;

typedef struct ACS_Rectangle {
    int x;
    int y;
    int width;
    int height;
} ACS_Rectangle;

typedef struct ACS_Rgb {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
} ACS_Rgb;

typedef struct ACS_Ycbcr {
    uint8_t y;
    uint8_t cb;
    uint8_t cr;
} ACS_Ycbcr;

/* Opaque handles. Ownership is stated per function in the .def lists. */
typedef struct ACS_String ACS_String;
typedef struct ACS_NativeString ACS_NativeString;
typedef struct ACS_ThermalImage ACS_ThermalImage;
typedef struct ACS_ImageColorizer ACS_ImageColorizer;
typedef struct ACS_Colorizer ACS_Colorizer;
typedef struct ACS_Renderer ACS_Renderer;
typedef struct ACS_ImageBuffer ACS_ImageBuffer;
typedef struct ACS_Palette ACS_Palette;
typedef struct ACS_Scale ACS_Scale;
typedef struct ACS_ThermalParameters ACS_ThermalParameters;
typedef struct ACS_ImageStatistics ACS_ImageStatistics;
typedef struct ACS_Fusion ACS_Fusion;
typedef struct ACS_Image_CameraInformation ACS_Image_CameraInformation;
typedef struct ACS_VoiceAnnotation ACS_VoiceAnnotation;
typedef struct ACS_ListPoint ACS_ListPoint;
typedef struct ACS_Measurements ACS_Measurements;
typedef struct ACS_MeasurementShape ACS_MeasurementShape;
typedef struct ACS_MeasurementMarker ACS_MeasurementMarker;
typedef struct ACS_MeasurementArea ACS_MeasurementArea;
typedef struct ACS_MeasurementSpot ACS_MeasurementSpot;
typedef struct ACS_MeasurementRectangle ACS_MeasurementRectangle;
typedef struct ACS_MeasurementEllipse ACS_MeasurementEllipse;
typedef struct ACS_MeasurementLine ACS_MeasurementLine;
typedef struct ACS_MeasurementPolyline ACS_MeasurementPolyline;
typedef struct ACS_MeasurementDelta ACS_MeasurementDelta;
typedef struct ACS_MeasurementReference ACS_MeasurementReference;
typedef struct ACS_ListMeasurementSpot ACS_ListMeasurementSpot;
typedef struct ACS_ListMeasurementRectangle ACS_ListMeasurementRectangle;
typedef struct ACS_ListMeasurementEllipse ACS_ListMeasurementEllipse;
typedef struct ACS_ListMeasurementLine ACS_ListMeasurementLine;
typedef struct ACS_ListMeasurementPolyline ACS_ListMeasurementPolyline;
typedef struct ACS_ListMeasurementDelta ACS_ListMeasurementDelta;
typedef struct ACS_ListMeasurementReference ACS_ListMeasurementReference;
typedef struct ACS_Isotherms ACS_Isotherms;
typedef struct ACS_Isotherm ACS_Isotherm;
typedef struct ACS_ListIsotherm ACS_ListIsotherm;
typedef struct ACS_ThermalSequencePlayer ACS_ThermalSequencePlayer;
typedef struct ACS_ThermalSequenceRecorder ACS_ThermalSequenceRecorder;
typedef struct ACS_ThermalSequenceRecorder_Settings ACS_ThermalSequenceRecorder_Settings;
typedef struct ACS_Discovery ACS_Discovery;
typedef struct ACS_DiscoveredCamera ACS_DiscoveredCamera;
typedef struct ACS_Identity ACS_Identity;
typedef struct ACS_Camera ACS_Camera;
typedef struct ACS_Stream ACS_Stream;
typedef struct ACS_StreamSource ACS_StreamSource;
typedef struct ACS_Streamer ACS_Streamer;
typedef struct ACS_ThermalStreamer ACS_ThermalStreamer;
typedef struct ACS_VisualStreamer ACS_VisualStreamer;

/* Fusion settings, passed and returned by value. */
typedef struct ACS_Fusion_MsxSettings {
    double alpha; /* MSX level, 0..100 */
} ACS_Fusion_MsxSettings;

typedef struct ACS_Fusion_PipSettings {
    ACS_Rectangle area; /* in thermal-image pixels */
    int colorMode;      /* 0 colour, 1 black and white */
} ACS_Fusion_PipSettings;

typedef struct ACS_Fusion_VisualOnlySettings {
    int colorMode;
} ACS_Fusion_VisualOnlySettings;

typedef struct ACS_Fusion_BlendingSettings {
    double level; /* 0.0 only the photo .. 1.0 only the thermal picture */
    int colorMode;
} ACS_Fusion_BlendingSettings;

/* Alignment of photo and thermal picture: the photo is scaled by scale and its centre
 * moved by (offsetX, offsetY) photo pixels to line up with the thermal picture's centre. */
typedef struct ACS_Transformation {
    double scale;
    double offsetX;
    double offsetY;
} ACS_Transformation;

/* A GPS position as stored with an image. isValid false means no position (all else unset).
 * Latitude and longitude in signed degrees (north and east positive), the reference letters
 * 'N'/'S' and 'E'/'W' as stored; altitude in metres (altitudeRef 0: above sea level); dop the
 * dilution of precision (0 or less: unknown); mapDatum NUL-terminated ("WGS84"); satellites 0
 * and timeStamp 0 (Unix seconds) when unknown. */
typedef struct ACS_GpsInformation {
    bool isValid;
    double latitude;
    char latitudeRef;
    double longitude;
    char longitudeRef;
    float altitude;
    int altitudeRef;
    float dop;
    char mapDatum[20];
    int satellites;
    int64_t timeStamp;
} ACS_GpsInformation;

/* Isotherm kinds (ACS_Isotherm_Type.type). */
enum {
    ACS_ISOTHERM_UNSUPPORTED = 0,
    ACS_ISOTHERM_ABOVE = 1,      /* pixels at or above the cut-off */
    ACS_ISOTHERM_BELOW = 2,      /* pixels at or below the cut-off */
    ACS_ISOTHERM_INTERVAL = 3,   /* pixels between min and max */
    ACS_ISOTHERM_HUMIDITY = 4,   /* surfaces at risk of condensation */
    ACS_ISOTHERM_INSULATION = 5  /* surfaces whose thermal index is below the insulation factor */
};

/* Isotherm fill kinds (ACS_Isotherm_FillMode.type) and blending of a blended colour. */
enum {
    ACS_FILLMODE_BLENDED_COLOR = 0,
    ACS_FILLMODE_PALETTE = 1,
    ACS_BLENDING_SOLID = 0,       /* the colour replaces the pixel */
    ACS_BLENDING_TRANSPARENT = 1, /* nothing is drawn: the picture or an isotherm below shows */
    ACS_BLENDING_FOLLOW_Y = 2, /* the colour takes its brightness from the thermal picture */
    ACS_BLENDING_LINKED_Y = 3  /* the colour blends in proportion to the thermal picture */
};

/* Values of each isotherm kind. A temperature with state 0 is computed by the engine. */
typedef struct ACS_Isotherm_Above {
    ACS_ThermalValue cutoff;
} ACS_Isotherm_Above;

typedef struct ACS_Isotherm_Below {
    ACS_ThermalValue cutoff;
} ACS_Isotherm_Below;

typedef struct ACS_Isotherm_Interval {
    ACS_ThermalValue min;
    ACS_ThermalValue max;
} ACS_Isotherm_Interval;

/* Humidities in percent; the dew point follows from air humidity and atmospheric temperature,
 * the threshold is the surface temperature at which the air there reaches the alarm level. */
typedef struct ACS_Isotherm_Humidity {
    float airHumidity;
    float airHumidityAlarmLevel;
    ACS_ThermalValue atmosphericTemperature;
    ACS_ThermalValue dewPointTemperature;
    ACS_ThermalValue thresholdTemperature;
} ACS_Isotherm_Humidity;

/* insulationFactor in percent; the limit is outdoor + factor * (indoor - outdoor). */
typedef struct ACS_Isotherm_Insulation {
    ACS_ThermalValue indoorAirTemperature;
    ACS_ThermalValue outdoorAirTemperature;
    float insulationFactor;
    ACS_ThermalValue insulationTemperature;
} ACS_Isotherm_Insulation;

/* The member in use follows ACS_Isotherm_Type.type. */
typedef union ACS_Isotherm_TypeValue {
    ACS_Isotherm_Above above;
    ACS_Isotherm_Below below;
    ACS_Isotherm_Interval interval;
    ACS_Isotherm_Humidity humidity;
    ACS_Isotherm_Insulation insulation;
} ACS_Isotherm_TypeValue;

/* An isotherm's kind (ACS_ISOTHERM_*) and its values. */
typedef struct ACS_Isotherm_Type {
    int type;
    ACS_Isotherm_TypeValue value;
} ACS_Isotherm_Type;

/* A palette fill: the isotherm's pixels are drawn with this palette (borrowed). */
typedef struct ACS_FillMode_Palette {
    ACS_Palette* colors;
} ACS_FillMode_Palette;

/* One colour (BT.601 YCbCr) blended by blendingMode (ACS_BLENDING_*). */
typedef struct ACS_FillMode_BlendedColor {
    int blendingMode;
    ACS_Ycbcr color;
} ACS_FillMode_BlendedColor;

/* The member in use follows ACS_Isotherm_FillMode.type. */
typedef union ACS_FillModeType {
    ACS_FillMode_Palette palette;
    ACS_FillMode_BlendedColor color;
} ACS_FillModeType;

/* How an isotherm's pixels are filled: type is an ACS_FILLMODE_* kind. */
typedef struct ACS_Isotherm_FillMode {
    int type;
    ACS_FillModeType value;
} ACS_Isotherm_FillMode;

/* A callback's context and the function that frees it once the engine no longer calls. */
typedef struct ACS_CallbackContext {
    void* context;
    void (*deleter)(void* context);
} ACS_CallbackContext;

/* Communication interfaces of camera discovery, a bit mask. */
enum {
    ACS_COMM_INTERFACE_USB = 1,
    ACS_COMM_INTERFACE_NETWORK = 2,
    ACS_COMM_INTERFACE_EMULATOR = 8
};

/* Answer of ACS_Camera_authenticate: authenticationStatus is one of ACS_AUTH_STATUS_*.
 * Pending means the camera has the request but its user has not approved it yet. */
enum {
    ACS_AUTH_STATUS_UNKNOWN = 0,
    ACS_AUTH_STATUS_APPROVED = 1,
    ACS_AUTH_STATUS_PENDING = 2,
    ACS_AUTH_USE_DEFAULT_TIMEOUT = -1 /* timeout argument: the engine's own default */
};

typedef struct ACS_AuthenticationResponse {
    int authenticationStatus;
} ACS_AuthenticationResponse;

/* Callbacks. The engine calls them on threads of its own, never after the call that stops
 * them (ACS_Discovery_stop/free, ACS_Camera_disconnect/free, ACS_Stream_stop, ACS_Camera_free)
 * has returned. context is the pointer given with the callback.
 * A camera found by a scan; the camera handle is valid until the discovery is freed or scans again. */
typedef void (*ACS_OnCameraFound)(const ACS_DiscoveredCamera* camera, void* context);
/* A scan of one interface (ACS_COMM_INTERFACE_*) failed. */
typedef void (*ACS_OnDiscoveryError)(unsigned int communicationInterface, ACS_Error error, void* context);
/* A camera found before is gone; the identity is valid during the call only. */
typedef void (*ACS_OnCameraLost)(const ACS_Identity* identity, void* context);
/* The scan of one interface is complete. */
typedef void (*ACS_OnDiscoveryFinished)(unsigned int communicationInterface, void* context);
/* An asynchronous connection was made. */
typedef void (*ACS_OnConnected)(void* context);
/* The camera connection ended without ACS_Camera_disconnect, or an asynchronous connection
 * attempt failed; error says why. */
typedef void (*ACS_OnDisconnected)(ACS_Error error, void* context);
/* A new frame arrived on a stream (the picture is fetched through a streamer's renderer). */
typedef void (*ACS_OnFrameReceived)(void* context);
/* A started stream met an error. */
typedef void (*ACS_OnStreamError)(ACS_Error error, void* context);
/* Called once, synchronously, with a live image that stays locked and valid during the call. */
typedef void (*ACS_ThermalImageFunction)(ACS_ThermalImage* image, void* context);

#ifdef __cplusplus
}
#endif

#endif
