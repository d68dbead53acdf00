/*
 * Stands in for the thermal SDK's C function table with in-process code, so wrapper tests can run
 * without the real library. fill_api first points every entry of flir::AcsApi at a stub that only
 * records its call, then overrides many entries with handlers that serve data from the single live
 * FakeSdk. Each handler starts with enter(), which logs the call as text, clears the calling
 * thread's error, and applies whatever failure or null return fail() and return_null() have
 * scripted. Opaque handles are either byte addresses in a small token array or real heap objects
 * (tools, lists, strings) cast to the SDK's handle types. Allocations and frees move counters that
 * the *_alive() getters expose, so tests can check that every handle was released.
 */
#include "fake_sdk.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fake {
namespace {

// The constructor sets it and the destructor clears it. Every handler reaches the instance's
// fields through it, directly or via fk().
FakeSdk* g_fake = nullptr;

// Distinct addresses used as opaque handles.
char g_tokens[48];
// Returns the address of byte i of g_tokens as a handle of type T. The fake never dereferences
// these handles; it only compares them by address, as in b ==
// token<ACS_ImageBuffer>(kRenderBuffer).
template <class T>
T* token(int i) {
    return reinterpret_cast<T*>(&g_tokens[i]);
}
// Offsets into g_tokens: the 34 names fit in the 48 bytes. kReference0 to kReference3 are
// consecutive, so item i of the token reference list is simply kReference0 + i.
enum Token {
    kImage, kColorizer, kColorizerView, kRenderer, kRenderBuffer, kVisualBuffer, kPalette, kScale,
    kParameters, kStatistics, kFusion, kMeasurements, kReferenceList, kShape, kReference0, kReference1,
    kReference2, kReference3, kCameraInfo, kVoice, kIsotherms, kPlayer, kFrame, kRecorder, kDiscovery, kDiscovered,
    kIdentity, kOwnedIdentity, kCamera, kStream, kSource, kThermalStreamer, kVisualStreamer, kStreamer
};

// Separates token handles from heap Tool or list objects passed through the same handle type. For
// example, a reference made by addReference is a token, while one taken from a tool list is a
// Tool.
bool is_token(const void* p) {
    const char* c = static_cast<const char*>(p);
    return c >= g_tokens && c < g_tokens + sizeof g_tokens;
}

// times counts the remaining calls that should fail. A negative value never reaches zero, because
// the count is only decremented while positive, so the failure then repeats on every call; 0 means
// used up. With times 2, the next two calls fail and the third succeeds.
struct Failure {
    int code;
    std::optional<std::string> detail;
    std::optional<std::string> text;
    int times;
};

// The calling thread's last error, as the real SDK keeps it.
struct LastError {
    int code = 0;
    std::optional<std::string> detail;
    std::optional<std::string> text;
};
// Thread-local, so a failure scripted on one worker thread does not show up as another thread's
// last error.
thread_local LastError t_error;

// Reset by each FakeSdk constructor. calls holds the log in call order. failures and nulls are
// keyed by function name without the "ACS_" prefix. The ints count live objects of each kind,
// except is_connected_calls, which counts ACS_Camera_isConnected calls.
struct State {
    std::vector<std::string> calls;
    std::map<std::string, Failure> failures;
    std::map<std::string, int> nulls;
    int images = 0;
    int colorizers = 0;
    int strings = 0;
    int camera_infos = 0;
    int voices = 0;
    int lists = 0;
    int point_lists = 0;
    int players = 0;
    int recorders = 0;
    int streamers = 0;
    int identities = 0;
    int is_connected_calls = 0;
};
State g_state;

// Streams arguments with operator<< and separates them with ", ". bools therefore appear as 1 or
// 0, unless the handler passes text instead.
void append_args(std::ostringstream&) {}
template <class A, class... Rest>
void append_args(std::ostringstream& out, const A& first, const Rest&... rest) {
    out << first;
    if constexpr (sizeof...(rest) > 0) out << ", ";
    append_args(out, rest...);
}

// Records a call, clears the thread's error, applies a scripted failure, and says whether the
// call must return null.
template <class... A>
bool enter(const char* acs_name, const A&... args) {
    // Every name passed in starts with "ACS_", so dropping four characters turns
    // "ACS_Camera_alloc" into "Camera_alloc". That short form is both the logged name and the key
    // for fail() and return_null().
    const std::string name = std::string(acs_name).substr(4);  // without "ACS_"
    // Built before locking. A call with arguments is logged like "ThermalImage_getValueAt(3, 2)";
    // one without arguments is logged as just the name.
    std::ostringstream text;
    text << name;
    if constexpr (sizeof...(args) > 0) {
        text << "(";
        append_args(text, args...);
        text << ")";
    }
    // Held until return, so the log and the scripted counters change atomically even when worker
    // threads call in concurrently.
    std::lock_guard lock(g_fake->mutex);
    g_state.calls.push_back(text.str());
    // Each call starts with no error, so a failure scripted for one call never carries over as the
    // last error of a later, unscripted call.
    t_error = {};
    if (auto it = g_state.failures.find(name); it != g_state.failures.end() && it->second.times != 0) {
        t_error = {it->second.code, it->second.detail, it->second.text};
        if (it->second.times > 0) --it->second.times;
    }
    // Independent of the failure script. Handlers that do not check the result, such as most
    // setters, are unaffected by return_null.
    if (auto it = g_state.nulls.find(name); it != g_state.nulls.end() && it->second != 0) {
        if (it->second > 0) --it->second;
        return true;
    }
    return false;
}

// Formats a thermal value as value/unit/state, so {25.0, 0, 1} is logged as "25/0/1".
std::string value_text(ACS_ThermalValue v) {
    std::ostringstream out;
    out << v.value << "/" << v.unit << "/" << v.state;
    return out.str();
}

// A stub for every function of the list that records its name and returns a zero value.
template <std::size_t N>
struct Name {
    // Copies the string literal, including its terminator, into a structural type, so a function
    // name can be a template argument and each stub gets its own fn.
    constexpr Name(const char (&text)[N]) { std::copy_n(text, N, value); }
    char value[N];
};
template <Name name, class Signature>
struct Stub;
template <Name name, class R, class... A>
struct Stub<name, R(A...)> {
    // Logs the call under its own name and returns a value-initialised R: zero, null, a zeroed
    // struct, or nothing for void.
    static R fn(A...) {
        enter(name.value);
        return R();  // not R{}: clang rejects void{}
    }
};

FakeSdk& fk() { return *g_fake; }


// ---- measurement tools ----

using ToolList = std::vector<FakeSdk::Tool*>;

// In this fake every tool handle is the address of a FakeSdk::Tool. The const_cast lets getters
// that take const handles reach the same object.
template <class T>
FakeSdk::Tool* tool_of(const T* handle) {
    return const_cast<FakeSdk::Tool*>(reinterpret_cast<const FakeSdk::Tool*>(handle));
}

// Tool-list handles are really heap std::vectors of Tool pointers made by new_list.
template <class T>
ToolList* list_of(const T* list) {
    return const_cast<ToolList*>(reinterpret_cast<const ToolList*>(list));
}

// Collects pointers to every tool of the given kind at the moment of the call. Later additions do
// not appear in an existing list. The lists counter rises until the matching _free handler calls
// delete_list.
ToolList* new_list(const std::string& kind) {
    auto* list = new ToolList();
    for (FakeSdk::Tool& tool : g_fake->tools) {
        if (tool.kind == kind) list->push_back(&tool);
    }
    std::lock_guard lock(g_fake->mutex);
    ++g_state.lists;
    return list;
}

template <class T>
void delete_list(T* list) {
    std::lock_guard lock(g_fake->mutex);
    --g_state.lists;
    delete list_of(list);
}

// Matches on both kind and id, so a spot and a rectangle with the same id are separate. Returns
// false when nothing matched.
bool remove_tool(const std::string& kind, int id) {
    auto& tools = g_fake->tools;
    const auto it = std::find_if(tools.begin(), tools.end(), [&](const FakeSdk::Tool& t) { return t.kind == kind && t.id == id; });
    if (it == tools.end()) return false;
    tools.erase(it);
    return true;
}

// add_tool assigns the id when the tool has none. The stored element is then looked up again so
// that the handle points at the kept tool, not at the local copy that goes away on return.
template <class T>
T* new_tool(const std::string& kind, ACS_Point position, int w, int h, std::vector<ACS_Point> points = {}) {
    FakeSdk::Tool tool;
    tool.kind = kind;
    tool.position = position;
    tool.w = w;
    tool.h = h;
    tool.points = std::move(points);
    const int id = g_fake->add_tool(tool);
    return reinterpret_cast<T*>(g_fake->find_tool(kind, id));
}

// Shows the caller's point list as space-separated x:y pairs, for example "1:2 3:4", because
// ACS_ListPoint here is a std::vector<ACS_Point>.
std::string points_text(const ACS_ListPoint* list) {
    std::ostringstream text;
    const auto& points = *reinterpret_cast<const std::vector<ACS_Point>*>(list);
    for (std::size_t i = 0; i < points.size(); ++i) text << (i ? " " : "") << points[i].x << ":" << points[i].y;
    return text.str();
}

// Returns a new vector the caller owns. ACS_ListPoint_free deletes it and lowers point_lists back.
ACS_ListPoint* copy_points(const std::vector<ACS_Point>& points) {
    std::lock_guard lock(g_fake->mutex);
    ++g_state.point_lists;
    return reinterpret_cast<ACS_ListPoint*>(new std::vector<ACS_Point>(points));
}

// Generates the list handlers for one tool kind by token pasting; Spot yields
// ACS_Measurements_getAllSpots and ACS_ListMeasurementSpot_size, for example. asMeasurementShape
// returns the same Tool address, so shape calls such as getId and setLabel act on the tool itself.
// item uses at(), so an index past the end throws std::out_of_range.
#define FAKE_TOOL_KIND(Kind, kind_text)                                                                       \
    api.ACS_Measurements_getAll##Kind##s = [](ACS_Measurements*) -> ACS_ListMeasurement##Kind* {              \
        if (enter("ACS_Measurements_getAll" #Kind "s")) return nullptr;                                       \
        return reinterpret_cast<ACS_ListMeasurement##Kind*>(new_list(kind_text));                            \
    };                                                                                                        \
    api.ACS_ListMeasurement##Kind##_size = [](const ACS_ListMeasurement##Kind* list) {                        \
        enter("ACS_ListMeasurement" #Kind "_size");                                                           \
        return list_of(list)->size();                                                                         \
    };                                                                                                        \
    api.ACS_ListMeasurement##Kind##_item = [](ACS_ListMeasurement##Kind* list, std::size_t i) {               \
        enter("ACS_ListMeasurement" #Kind "_item", i);                                                        \
        return reinterpret_cast<ACS_Measurement##Kind*>(list_of(list)->at(i));                               \
    };                                                                                                        \
    api.ACS_ListMeasurement##Kind##_free = [](ACS_ListMeasurement##Kind* list) {                              \
        enter("ACS_ListMeasurement" #Kind "_free");                                                           \
        delete_list(list);                                                                                    \
    };                                                                                                        \
    api.ACS_Measurement##Kind##_asMeasurementShape = [](ACS_Measurement##Kind* tool) -> ACS_MeasurementShape* { \
        if (enter("ACS_Measurement" #Kind "_asMeasurementShape")) return nullptr;                             \
        return reinterpret_cast<ACS_MeasurementShape*>(tool);                                                 \
    };

// find returns null when no tool of that kind has the id. remove reports whether one was erased.
#define FAKE_FIND_REMOVE(Kind, kind_text)                                                                     \
    api.ACS_Measurements_find##Kind = [](ACS_Measurements*, int id) {                                         \
        enter("ACS_Measurements_find" #Kind, id);                                                             \
        return reinterpret_cast<ACS_Measurement##Kind*>(g_fake->find_tool(kind_text, id));                   \
    };                                                                                                        \
    api.ACS_Measurements_remove##Kind = [](ACS_Measurements*, int id) {                                       \
        enter("ACS_Measurements_remove" #Kind, id);                                                           \
        return remove_tool(kind_text, id);                                                                    \
    };

void fill_tools(flir::AcsApi& api) {
    FAKE_TOOL_KIND(Spot, "spot")
    FAKE_TOOL_KIND(Rectangle, "rectangle")
    FAKE_TOOL_KIND(Ellipse, "ellipse")
    FAKE_TOOL_KIND(Polyline, "polyline")
    FAKE_TOOL_KIND(Line, "line")
    FAKE_TOOL_KIND(Delta, "delta")
    FAKE_FIND_REMOVE(Spot, "spot")
    FAKE_FIND_REMOVE(Rectangle, "rectangle")
    FAKE_FIND_REMOVE(Ellipse, "ellipse")
    FAKE_FIND_REMOVE(Polyline, "polyline")
    api.ACS_Measurements_removeDelta = [](ACS_Measurements*, int id) {
        enter("ACS_Measurements_removeDelta", id);
        return remove_tool("delta", id);
    };

    api.ACS_MeasurementSpot_getPosition = [](const ACS_MeasurementSpot* t) {
        enter("ACS_MeasurementSpot_getPosition");
        return tool_of(t)->position;
    };
    api.ACS_MeasurementSpot_getValue = [](const ACS_MeasurementSpot* t) {
        enter("ACS_MeasurementSpot_getValue");
        // State 1 is what getValueAt returns for a pixel inside the image. Unit 0 is fixed
        // regardless of the image's temperature unit.
        return ACS_ThermalValue{tool_of(t)->value, 0, 1};
    };
    api.ACS_MeasurementRectangle_asMeasurementArea = [](ACS_MeasurementRectangle* t) -> ACS_MeasurementArea* {
        enter("ACS_MeasurementRectangle_asMeasurementArea");
        // Setting no_view on a tool makes this cast answer null, as a downcast the SDK refused
        // would.
        return tool_of(t)->no_view ? nullptr : reinterpret_cast<ACS_MeasurementArea*>(t);
    };
    api.ACS_MeasurementRectangle_getPosition = [](const ACS_MeasurementRectangle* t) {
        enter("ACS_MeasurementRectangle_getPosition");
        return tool_of(t)->position;
    };
    api.ACS_MeasurementArea_getWidth = [](const ACS_MeasurementArea* t) {
        enter("ACS_MeasurementArea_getWidth");
        return tool_of(t)->w;
    };
    api.ACS_MeasurementArea_getHeight = [](const ACS_MeasurementArea* t) {
        enter("ACS_MeasurementArea_getHeight");
        return tool_of(t)->h;
    };
    api.ACS_MeasurementEllipse_getPosition = [](const ACS_MeasurementEllipse* t) {
        enter("ACS_MeasurementEllipse_getPosition");
        return tool_of(t)->position;
    };
    // Ellipse radii are stored in the w and h fields of the Tool.
    api.ACS_MeasurementEllipse_getRadiusX = [](const ACS_MeasurementEllipse* t) {
        enter("ACS_MeasurementEllipse_getRadiusX");
        return tool_of(t)->w;
    };
    api.ACS_MeasurementEllipse_getRadiusY = [](const ACS_MeasurementEllipse* t) {
        enter("ACS_MeasurementEllipse_getRadiusY");
        return tool_of(t)->h;
    };
    api.ACS_MeasurementPolyline_getPolylinePoints = [](const ACS_MeasurementPolyline* t) -> ACS_ListPoint* {
        enter("ACS_MeasurementPolyline_getPolylinePoints");
        return tool_of(t)->no_view ? nullptr : copy_points(tool_of(t)->points);
    };
    api.ACS_MeasurementPolyline_offsetPolyline = [](ACS_MeasurementPolyline* t, int dx, int dy) {
        enter("ACS_MeasurementPolyline_offsetPolyline", dx, dy);
        // Moves every stored point in place. Offsetting (1,2) by (3,-1) gives (4,1).
        for (ACS_Point& p : tool_of(t)->points) {
            p.x += dx;
            p.y += dy;
        }
    };
    api.ACS_MeasurementLine_asMeasurementMarker = [](ACS_MeasurementLine* t) -> ACS_MeasurementMarker* {
        enter("ACS_MeasurementLine_asMeasurementMarker");
        return tool_of(t)->no_view ? nullptr : reinterpret_cast<ACS_MeasurementMarker*>(t);
    };
    // The minimum comes from the tool's general value field; max and avg have their own fields.
    api.ACS_MeasurementMarker_getMinValue = [](const ACS_MeasurementMarker* t) {
        enter("ACS_MeasurementMarker_getMinValue");
        return ACS_ThermalValue{tool_of(t)->value, 0, 1};
    };
    api.ACS_MeasurementMarker_getMaxValue = [](const ACS_MeasurementMarker* t) {
        enter("ACS_MeasurementMarker_getMaxValue");
        return ACS_ThermalValue{tool_of(t)->max, 0, 1};
    };
    api.ACS_MeasurementMarker_getAvgValue = [](const ACS_MeasurementMarker* t) {
        enter("ACS_MeasurementMarker_getAvgValue");
        return ACS_ThermalValue{tool_of(t)->avg, 0, 1};
    };
    api.ACS_MeasurementMarker_getMinMarker = [](const ACS_MeasurementMarker* t) {
        enter("ACS_MeasurementMarker_getMinMarker");
        return tool_of(t)->has_min;
    };
    api.ACS_MeasurementMarker_getMaxMarker = [](const ACS_MeasurementMarker* t) {
        enter("ACS_MeasurementMarker_getMaxMarker");
        return tool_of(t)->has_max;
    };
    api.ACS_MeasurementMarker_getMinMarkerPosition = [](const ACS_MeasurementMarker* t) {
        enter("ACS_MeasurementMarker_getMinMarkerPosition");
        return tool_of(t)->min_pos;
    };
    api.ACS_MeasurementMarker_getMaxMarkerPosition = [](const ACS_MeasurementMarker* t) {
        enter("ACS_MeasurementMarker_getMaxMarkerPosition");
        return tool_of(t)->max_pos;
    };
    api.ACS_MeasurementDelta_getDeltaValue = [](const ACS_MeasurementDelta* t) {
        enter("ACS_MeasurementDelta_getDeltaValue");
        return ACS_ThermalDelta{tool_of(t)->value, 0, 1};
    };

    // Each add either returns null when scripted, before storing anything, or stores a new tool
    // with the given geometry.
    api.ACS_Measurements_addSpot = [](ACS_Measurements*, int x, int y) -> ACS_MeasurementSpot* {
        if (enter("ACS_Measurements_addSpot", x, y)) return nullptr;
        return new_tool<ACS_MeasurementSpot>("spot", {x, y}, 0, 0);
    };
    api.ACS_Measurements_addRectangle = [](ACS_Measurements*, int x, int y, int w, int h, bool mn,
                                           bool mx) -> ACS_MeasurementRectangle* {
        if (enter("ACS_Measurements_addRectangle", x, y, w, h, mn, mx)) return nullptr;
        return new_tool<ACS_MeasurementRectangle>("rectangle", {x, y}, w, h);
    };
    api.ACS_Measurements_addEllipse = [](ACS_Measurements*, int x, int y, int rx, int ry, bool mn,
                                         bool mx) -> ACS_MeasurementEllipse* {
        if (enter("ACS_Measurements_addEllipse", x, y, rx, ry, mn, mx)) return nullptr;
        return new_tool<ACS_MeasurementEllipse>("ellipse", {x, y}, rx, ry);
    };
    api.ACS_Measurements_addPolyline = [](ACS_Measurements*, const ACS_ListPoint* points, bool mn,
                                          bool mx) -> ACS_MeasurementPolyline* {
        if (enter("ACS_Measurements_addPolyline", points_text(points), mn, mx)) return nullptr;
        // Polylines store no position or size, only a copy of the caller's points. The caller
        // still owns and frees its list.
        return new_tool<ACS_MeasurementPolyline>("polyline", {0, 0}, 0, 0,
                                                 *reinterpret_cast<const std::vector<ACS_Point>*>(points));
    };
    // Only moveSpot writes the new geometry. The other move handlers record their arguments and
    // return the tool they find, with its geometry unchanged.
    api.ACS_Measurements_moveSpot = [](ACS_Measurements*, int id, int x, int y) {
        enter("ACS_Measurements_moveSpot", id, x, y);
        FakeSdk::Tool* t = g_fake->find_tool("spot", id);
        if (t != nullptr) t->position = {x, y};
        return reinterpret_cast<ACS_MeasurementSpot*>(t);
    };
    api.ACS_Measurements_moveRectangle = [](ACS_Measurements*, int id, int x, int y, int w, int h) {
        enter("ACS_Measurements_moveRectangle", id, x, y, w, h);
        return reinterpret_cast<ACS_MeasurementRectangle*>(g_fake->find_tool("rectangle", id));
    };
    api.ACS_Measurements_moveEllipse = [](ACS_Measurements*, int id, int x, int y, int rx, int ry) {
        enter("ACS_Measurements_moveEllipse", id, x, y, rx, ry);
        return reinterpret_cast<ACS_MeasurementEllipse*>(g_fake->find_tool("ellipse", id));
    };
    api.ACS_Measurements_movePolyline = [](ACS_Measurements*, int id, const ACS_ListPoint* points) {
        enter("ACS_Measurements_movePolyline", id, points_text(points));
        return reinterpret_cast<ACS_MeasurementPolyline*>(g_fake->find_tool("polyline", id));
    };
}

// ---- isotherms ----

using IsoList = std::vector<FakeSdk::Isotherm*>;

// Only the type field of the isotherm type is logged.
std::string type_text(const ACS_Isotherm_Type* t) {
    std::ostringstream out;
    out << t->type;
    return out.str();
}

void fill_isotherms(flir::AcsApi& api) {
    // Every image shares the one isotherms token, so all isotherm state lives in
    // g_fake->isotherms.
    api.ACS_ThermalImage_getIsotherms = [](ACS_ThermalImage*) {
        return enter("ACS_ThermalImage_getIsotherms") ? nullptr : token<ACS_Isotherms>(kIsotherms);
    };
    api.ACS_Isotherms_size = [](const ACS_Isotherms*) {
        enter("ACS_Isotherms_size");
        // isotherms is a std::list (it has member remove_if and push_back), so addresses handed
        // out as handles stay valid while other isotherms are added or removed.
        return g_fake->isotherms.size();
    };
    api.ACS_Isotherms_getAll = [](ACS_Isotherms*) -> ACS_ListIsotherm* {
        if (enter("ACS_Isotherms_getAll")) return nullptr;
        // Snapshot of pointers at call time, counted in lists until ACS_ListIsotherm_free.
        auto* list = new IsoList();
        for (FakeSdk::Isotherm& iso : g_fake->isotherms) list->push_back(&iso);
        std::lock_guard lock(g_fake->mutex);
        ++g_state.lists;
        return reinterpret_cast<ACS_ListIsotherm*>(list);
    };
    api.ACS_ListIsotherm_size = [](const ACS_ListIsotherm* list) {
        enter("ACS_ListIsotherm_size");
        return reinterpret_cast<const IsoList*>(list)->size();
    };
    api.ACS_ListIsotherm_item = [](ACS_ListIsotherm* list, std::size_t i) -> ACS_Isotherm* {
        if (enter("ACS_ListIsotherm_item", i)) return nullptr;
        return reinterpret_cast<ACS_Isotherm*>(reinterpret_cast<IsoList*>(list)->at(i));
    };
    api.ACS_ListIsotherm_free = [](ACS_ListIsotherm* list) {
        enter("ACS_ListIsotherm_free");
        std::lock_guard lock(g_fake->mutex);
        --g_state.lists;
        delete reinterpret_cast<IsoList*>(list);
    };
    api.ACS_Isotherms_add = [](ACS_Isotherms*, const ACS_Isotherm_Type* type,
                               const ACS_Isotherm_FillMode* fill) -> ACS_Isotherm* {
        if (enter("ACS_Isotherms_add", type_text(type))) return nullptr;
        // Ids come from a counter that only grows. Type and fill are copied, so the caller's
        // structs may go away afterwards.
        g_fake->isotherms.push_back({g_fake->next_isotherm_id++, *type, *fill});
        return reinterpret_cast<ACS_Isotherm*>(&g_fake->isotherms.back());
    };
    api.ACS_Isotherm_getId = [](const ACS_Isotherm* iso) {
        enter("ACS_Isotherm_getId");
        return reinterpret_cast<const FakeSdk::Isotherm*>(iso)->id;
    };
    api.ACS_Isotherm_setType = [](ACS_Isotherm* iso, const ACS_Isotherm_Type* type) {
        enter("ACS_Isotherm_setType", type_text(type));
        reinterpret_cast<FakeSdk::Isotherm*>(iso)->type = *type;
    };
    api.ACS_Isotherm_setFillMode = [](ACS_Isotherm* iso, const ACS_Isotherm_FillMode* fill) {
        enter("ACS_Isotherm_setFillMode");
        reinterpret_cast<FakeSdk::Isotherm*>(iso)->fill = *fill;
    };
    // An id that matches nothing leaves the list unchanged.
    api.ACS_Isotherms_remove = [](ACS_Isotherms*, std::size_t id) {
        enter("ACS_Isotherms_remove", id);
        g_fake->isotherms.remove_if([id](const FakeSdk::Isotherm& iso) { return iso.id == id; });
    };
    api.ACS_Isotherms_clear = [](ACS_Isotherms*) {
        enter("ACS_Isotherms_clear");
        g_fake->isotherms.clear();
    };
    // Not a real conversion: the components come back as (y, cb, cr) = (r, g, b), so that
    // tests see what was converted.
    api.ACS_Ycbcr_fromRgb = [](ACS_Rgb rgb) {
        // The int{} conversions make the log show the components as numbers.
        enter("ACS_Ycbcr_fromRgb", int{rgb.red}, int{rgb.green}, int{rgb.blue});
        return ACS_Ycbcr{rgb.red, rgb.green, rgb.blue};
    };
}

// ---- sequences: one player and one recorder token; frames are the frame token ----

void count(int State::*counter, int delta) {
    std::lock_guard lock(g_fake->mutex);
    g_state.*counter += delta;
}

// There is one player token and one recorder token. Every frame, whatever its index, is the same
// kFrame token, so all frames read the same image fields. frameCount, next and previous answer
// from the sequence_* fields of FakeSdk.
void fill_sequences(flir::AcsApi& api) {
    api.ACS_ThermalSequencePlayer_alloc = [](const char* path) -> ACS_ThermalSequencePlayer* {
        if (enter("ACS_ThermalSequencePlayer_alloc", path)) return nullptr;
        count(&State::players, 1);
        return token<ACS_ThermalSequencePlayer>(kPlayer);
    };
    api.ACS_ThermalSequencePlayer_free = [](ACS_ThermalSequencePlayer*) {
        enter("ACS_ThermalSequencePlayer_free");
        count(&State::players, -1);
    };
    api.ACS_ThermalSequencePlayer_frameCount = [](const ACS_ThermalSequencePlayer*) {
        enter("ACS_ThermalSequencePlayer_frameCount");
        return fk().sequence_frames;
    };
    api.ACS_ThermalSequencePlayer_getFrame = [](ACS_ThermalSequencePlayer*, std::size_t i) -> ACS_ThermalImage* {
        if (enter("ACS_ThermalSequencePlayer_getFrame", i)) return nullptr;
        return token<ACS_ThermalImage>(kFrame);
    };
    api.ACS_ThermalSequencePlayer_getCurrentFrame = [](ACS_ThermalSequencePlayer*) -> ACS_ThermalImage* {
        if (enter("ACS_ThermalSequencePlayer_getCurrentFrame")) return nullptr;
        return token<ACS_ThermalImage>(kFrame);
    };
    api.ACS_ThermalSequencePlayer_next = [](ACS_ThermalSequencePlayer*) {
        // A scripted null makes the move answer false whatever sequence_next holds.
        return !enter("ACS_ThermalSequencePlayer_next") && fk().sequence_next;
    };
    api.ACS_ThermalSequencePlayer_previous = [](ACS_ThermalSequencePlayer*) {
        return !enter("ACS_ThermalSequencePlayer_previous") && fk().sequence_previous;
    };
    api.ACS_ThermalSequencePlayer_setSelectedIndex = [](ACS_ThermalSequencePlayer*, std::size_t i) {
        enter("ACS_ThermalSequencePlayer_setSelectedIndex", i);
    };
    api.ACS_ThermalSequencePlayer_setPlaybackRate = [](ACS_ThermalSequencePlayer*, double fps) {
        enter("ACS_ThermalSequencePlayer_setPlaybackRate", fps);
    };
    api.ACS_ThermalSequenceRecorder_alloc = []() -> ACS_ThermalSequenceRecorder* {
        if (enter("ACS_ThermalSequenceRecorder_alloc")) return nullptr;
        count(&State::recorders, 1);
        return token<ACS_ThermalSequenceRecorder>(kRecorder);
    };
    api.ACS_ThermalSequenceRecorder_free = [](ACS_ThermalSequenceRecorder*) {
        enter("ACS_ThermalSequenceRecorder_free");
        count(&State::recorders, -1);
    };
    api.ACS_ThermalSequenceRecorder_start = [](ACS_ThermalSequenceRecorder*, const char* path) {
        enter("ACS_ThermalSequenceRecorder_start", path);
    };
    api.ACS_ThermalSequenceRecorder_addImage = [](ACS_ThermalSequenceRecorder*, const ACS_ThermalImage* image) {
        // Logs which handle was added: the frame token, null, or any other image.
        enter("ACS_ThermalSequenceRecorder_addImage",
              image == token<ACS_ThermalImage>(kFrame) ? "frame" : image == nullptr ? "null" : "image");
    };
    api.ACS_ThermalSequenceRecorder_Settings_setEnableCompression = [](ACS_ThermalSequenceRecorder*, bool on) {
        enter("ACS_ThermalSequenceRecorder_Settings_setEnableCompression", on);
    };
    api.ACS_ThermalSequenceRecorder_Settings_setFrameIntervalTimeEnabled = [](ACS_ThermalSequenceRecorder*, bool on) {
        enter("ACS_ThermalSequenceRecorder_Settings_setFrameIntervalTimeEnabled", on);
    };
    api.ACS_ThermalSequenceRecorder_Settings_setFrameIntervalTimeInMs = [](ACS_ThermalSequenceRecorder*, int ms) {
        enter("ACS_ThermalSequenceRecorder_Settings_setFrameIntervalTimeInMs", ms);
    };
}

// ---- cameras and streams ----

const char* set_or_null(const void* p) { return p != nullptr ? "set" : "null"; }

void fill_cameras(flir::AcsApi& api) {
    api.ACS_Discovery_alloc = []() -> ACS_Discovery* {
        return enter("ACS_Discovery_alloc") ? nullptr : token<ACS_Discovery>(kDiscovery);
    };
    api.ACS_Discovery_free = [](ACS_Discovery*) { enter("ACS_Discovery_free"); };
    api.ACS_Discovery_scan = [](ACS_Discovery*, unsigned int mask, ACS_OnCameraFound found, ACS_OnDiscoveryError error,
                                ACS_OnCameraLost lost, ACS_OnDiscoveryFinished finished, void* context) {
        enter("ACS_Discovery_scan", mask, set_or_null(reinterpret_cast<void*>(found)),
              set_or_null(reinterpret_cast<void*>(error)), set_or_null(reinterpret_cast<void*>(lost)),
              set_or_null(reinterpret_cast<void*>(finished)));
        // enter has already released the mutex, so taking it here does not nest. The callbacks and
        // context stay in the FakeSdk until the next scan replaces them.
        FakeSdk& f = fk();
        std::lock_guard lock(f.mutex);
        f.found_callback = found;
        f.scan_error_callback = error;
        f.lost_callback = lost;
        f.finished_callback = finished;
        f.scan_context = context;
        f.scanning = true;
    };
    api.ACS_Discovery_stop = [](ACS_Discovery*) {
        enter("ACS_Discovery_stop");
        std::lock_guard lock(fk().mutex);
        fk().scanning = false;
    };
    api.ACS_Discovery_isScanning = [](const ACS_Discovery*) {
        enter("ACS_Discovery_isScanning");
        std::lock_guard lock(fk().mutex);
        return fk().scanning;
    };
    api.ACS_DiscoveredCamera_getDisplayName = [](const ACS_DiscoveredCamera*) -> const char* {
        enter("ACS_DiscoveredCamera_getDisplayName");
        // Without a configured display name, the SDK call answers null.
        return fk().display_name ? fk().display_name->c_str() : nullptr;
    };
    api.ACS_DiscoveredCamera_getIdentity = [](const ACS_DiscoveredCamera*) -> const ACS_Identity* {
        enter("ACS_DiscoveredCamera_getIdentity");
        return token<ACS_Identity>(kIdentity);
    };
    api.ACS_Identity_getIpAddress = [](const ACS_Identity*) -> const char* {
        enter("ACS_Identity_getIpAddress");
        return fk().ip_address ? fk().ip_address->c_str() : nullptr;
    };
    // Copying and fromIpAddress both return the same owned-identity token but each raises
    // identities. Only a non-null free lowers it, so identities_alive shows unreleased identities.
    api.ACS_Identity_copy = [](const ACS_Identity*) -> ACS_Identity* {
        if (enter("ACS_Identity_copy")) return nullptr;
        count(&State::identities, 1);
        return token<ACS_Identity>(kOwnedIdentity);
    };
    api.ACS_Identity_free = [](ACS_Identity* identity) {
        enter("ACS_Identity_free");
        if (identity != nullptr) count(&State::identities, -1);
    };
    api.ACS_Identity_fromIpAddress = [](const char* ip) -> ACS_Identity* {
        if (enter("ACS_Identity_fromIpAddress", ip)) return nullptr;
        count(&State::identities, 1);
        return token<ACS_Identity>(kOwnedIdentity);
    };

    api.ACS_Camera_alloc = []() -> ACS_Camera* { return enter("ACS_Camera_alloc") ? nullptr : token<ACS_Camera>(kCamera); };
    api.ACS_Camera_free = [](ACS_Camera*) { enter("ACS_Camera_free"); };
    api.ACS_Camera_connect = [](ACS_Camera*, const ACS_Identity* identity, ACS_OnConnected connected,
                                ACS_OnDisconnected disconnected, void* context, void (*deleter)(void*)) {
        enter("ACS_Camera_connect", set_or_null(identity), set_or_null(reinterpret_cast<void*>(connected)),
              set_or_null(reinterpret_cast<void*>(disconnected)), set_or_null(reinterpret_cast<void*>(deleter)));
        std::lock_guard lock(fk().mutex);
        fk().disconnected_callback = disconnected;
        fk().connect_context = context;
    };
    api.ACS_Camera_isConnected = [](const ACS_Camera*) {
        enter("ACS_Camera_isConnected");
        std::lock_guard lock(fk().mutex);
        // Counts every call since construction. With connected_from_call 3, the first two calls
        // answer false and the third and later answer true; 0 or less means never connected.
        const int call = ++g_state.is_connected_calls;
        return fk().connected_from_call > 0 && call >= fk().connected_from_call;
    };
    api.ACS_Camera_authenticate = [](ACS_Camera*, const ACS_Identity*, const char* folder, const char* base,
                                     const char* name, int timeout) {
        enter("ACS_Camera_authenticate", folder, base, name, timeout);
        return ACS_AuthenticationResponse{fk().auth_status};
    };
    api.ACS_Camera_getStream = [](ACS_Camera*, std::size_t index) -> ACS_Stream* {
        return enter("ACS_Camera_getStream", index) ? nullptr : token<ACS_Stream>(kStream);
    };

    api.ACS_Stream_getSource = [](ACS_Stream*) -> ACS_StreamSource* {
        return enter("ACS_Stream_getSource") ? nullptr : token<ACS_StreamSource>(kSource);
    };
    // The frame and error callbacks and the callback context are stored in the FakeSdk, and the
    // stream is marked as running.
    api.ACS_Stream_start = [](ACS_Stream*, ACS_OnFrameReceived frame, ACS_OnStreamError error, ACS_CallbackContext c) {
        enter("ACS_Stream_start", set_or_null(reinterpret_cast<void*>(frame)), set_or_null(reinterpret_cast<void*>(error)),
              set_or_null(reinterpret_cast<void*>(c.deleter)));
        std::lock_guard lock(fk().mutex);
        fk().frame_callback = frame;
        fk().stream_error_callback = error;
        fk().stream_context = c;
        fk().streaming = true;
    };
    api.ACS_Stream_stop = [](ACS_Stream*) {
        enter("ACS_Stream_stop");
        std::lock_guard lock(fk().mutex);
        fk().streaming = false;
    };
    api.ACS_Stream_isStreaming = [](const ACS_Stream*) {
        enter("ACS_Stream_isStreaming");
        std::lock_guard lock(fk().mutex);
        return fk().streaming;
    };
    api.ACS_ThermalStreamer_alloc_cpu = [](ACS_StreamSource*) -> ACS_ThermalStreamer* {
        if (enter("ACS_ThermalStreamer_alloc_cpu")) return nullptr;
        count(&State::streamers, 1);
        return token<ACS_ThermalStreamer>(kThermalStreamer);
    };
    api.ACS_ThermalStreamer_free = [](ACS_ThermalStreamer*) {
        enter("ACS_ThermalStreamer_free");
        count(&State::streamers, -1);
    };
    api.ACS_ThermalStreamer_asColorizer = [](ACS_ThermalStreamer*) -> ACS_Colorizer* {
        return enter("ACS_ThermalStreamer_asColorizer") ? nullptr : token<ACS_Colorizer>(kColorizerView);
    };
    api.ACS_ThermalStreamer_asStreamer = [](ACS_ThermalStreamer*) -> ACS_Streamer* {
        return enter("ACS_ThermalStreamer_asStreamer") ? nullptr : token<ACS_Streamer>(kStreamer);
    };
    api.ACS_ThermalStreamer_withThermalImage = [](ACS_ThermalStreamer*, ACS_ThermalImageFunction fn, void* context) {
        enter("ACS_ThermalStreamer_withThermalImage");
        // Invokes fn synchronously with the image token, so image calls inside it read the same
        // fields as any other image.
        fn(token<ACS_ThermalImage>(kImage), context);
    };
    api.ACS_VisualStreamer_alloc = [](ACS_StreamSource*) -> ACS_VisualStreamer* {
        if (enter("ACS_VisualStreamer_alloc")) return nullptr;
        count(&State::streamers, 1);
        return token<ACS_VisualStreamer>(kVisualStreamer);
    };
    api.ACS_VisualStreamer_free = [](ACS_VisualStreamer*) {
        enter("ACS_VisualStreamer_free");
        count(&State::streamers, -1);
    };
    api.ACS_VisualStreamer_asStreamer = [](ACS_VisualStreamer*) -> ACS_Streamer* {
        return enter("ACS_VisualStreamer_asStreamer") ? nullptr : token<ACS_Streamer>(kStreamer);
    };
    api.ACS_Colorizer_setPalettePreset = [](ACS_Colorizer*, int preset) { enter("ACS_Colorizer_setPalettePreset", preset); };
    api.ACS_Streamer_asRenderer = [](ACS_Streamer*) -> ACS_Renderer* {
        return enter("ACS_Streamer_asRenderer") ? nullptr : token<ACS_Renderer>(kRenderer);
    };
}

void fill_api(flir::AcsApi& api) {
// X-macro: each ACS_FN line of the definition file becomes an assignment of the recording stub.
// Everything assigned below overrides these defaults, so any function not listed later records its
// call and returns zero.
#define ACS_FN(result, name, params) api.name = &Stub<#name, result params>::fn;
#include <acs/acs_functions.def>
#undef ACS_FN
#define ACS_EXT_FN(result, name, params) api.name = &Stub<#name, result params>::fn;
#include <acs/acs_extensions.def>
#undef ACS_EXT_FN

    // ---- errors and strings (not recorded) ----
    api.ACS_getLastError = [] { return ACS_Error{t_error.code, nullptr}; };
    api.ACS_getLastErrorCode = [] { return t_error.code; };
    api.ACS_getLastErrorMessage = []() -> const char* {
        // With no error the message is empty. With an error but no scripted detail it is null.
        if (t_error.code == 0) return "";
        return t_error.detail ? t_error.detail->c_str() : nullptr;
    };
    api.ACS_getErrorMessage = [](ACS_Error error) -> ACS_String* {
        // Text is returned only for the error now on this thread, and only when a text was
        // scripted. Each returned string counts in strings until ACS_String_free.
        if (error.code != t_error.code || !t_error.text) return nullptr;
        std::lock_guard lock(g_fake->mutex);
        ++g_state.strings;
        return reinterpret_cast<ACS_String*>(new std::string(*t_error.text));
    };
    api.ACS_String_get = [](const ACS_String* s) { return reinterpret_cast<const std::string*>(s)->c_str(); };
    api.ACS_String_free = [](ACS_String* s) {
        std::lock_guard lock(g_fake->mutex);
        --g_state.strings;
        delete reinterpret_cast<std::string*>(s);
    };
    api.ACS_NativeString_createFrom = [](const char* text) -> ACS_NativeString* {
        if (enter("ACS_NativeString_createFrom", text)) return nullptr;
        std::lock_guard lock(g_fake->mutex);
        ++g_state.strings;
        return reinterpret_cast<ACS_NativeString*>(new std::string(text));
    };
    api.ACS_NativeString_get = [](const ACS_NativeString* s) {
        return reinterpret_cast<const std::string*>(s)->c_str();
    };
    api.ACS_NativeString_free = [](ACS_NativeString* s) {
        enter("ACS_NativeString_free");
        std::lock_guard lock(g_fake->mutex);
        --g_state.strings;
        delete reinterpret_cast<std::string*>(s);
    };

    // ---- image ----
    api.ACS_ThermalImage_alloc = []() -> ACS_ThermalImage* {
        // alloc and create hand out the same image token, so every image shares one set of fields.
        // The images counter still tells each allocation apart from its free.
        if (enter("ACS_ThermalImage_alloc")) return nullptr;
        std::lock_guard lock(g_fake->mutex);
        ++g_state.images;
        return token<ACS_ThermalImage>(kImage);
    };
    api.ACS_ThermalImage_create = [](int w, int h) -> ACS_ThermalImage* {
        if (enter("ACS_ThermalImage_create", w, h)) return nullptr;
        std::lock_guard lock(g_fake->mutex);
        ++g_state.images;
        return token<ACS_ThermalImage>(kImage);
    };
    api.ACS_ThermalImage_free = [](ACS_ThermalImage*) {
        enter("ACS_ThermalImage_free");
        std::lock_guard lock(g_fake->mutex);
        --g_state.images;
    };
    api.ACS_ThermalImage_openFromFile = [](ACS_ThermalImage*, const char* path) {
        enter("ACS_ThermalImage_openFromFile", path);
    };
    api.ACS_ThermalImage_isThermalImageFromFile = [](const char* path) {
        // Answers true unless return_null is scripted for this name.
        return !enter("ACS_ThermalImage_isThermalImageFromFile", path);
    };
    api.ACS_ThermalImage_getWidth = [](const ACS_ThermalImage*) {
        return enter("ACS_ThermalImage_getWidth") ? 0 : fk().width;
    };
    api.ACS_ThermalImage_getHeight = [](const ACS_ThermalImage*) {
        return enter("ACS_ThermalImage_getHeight") ? 0 : fk().height;
    };
    api.ACS_ThermalImage_getValueAt = [](ACS_ThermalImage*, int x, int y) {
        enter("ACS_ThermalImage_getValueAt", x, y);
        FakeSdk& f = fk();
        const bool inside = x >= 0 && y >= 0 && x < f.width && y < f.height;
        // Values are row-major. The constructor fills value i with i, so (x, y) reads y × width +
        // x; with width 4, (3, 2) reads 11. A pixel outside the image reads 0 with state 0.
        return ACS_ThermalValue{inside ? f.values[static_cast<std::size_t>(y * f.width + x)] : 0.0,
                                f.temperature_unit, inside ? 1 : 0};
    };
    api.ACS_ThermalImage_getValues = [](ACS_ThermalImage*, double* buffer, std::size_t size,
                                        const ACS_Rectangle* r) {
        // The buffer must have room for width × height entries of the rectangle. size is only
        // logged.
        enter("ACS_ThermalImage_getValues", r->x, r->y, r->width, r->height, size);
        FakeSdk& f = fk();
        std::lock_guard lock(f.mutex);
        for (int row = 0; row < r->height; ++row) {
            for (int col = 0; col < r->width; ++col) {
                const int x = r->x + col;
                const int y = r->y + row;
                const bool inside = x >= 0 && y >= 0 && x < f.width && y < f.height;
                // Pixels outside the image come back as -1.0.
                buffer[row * r->width + col] = inside ? f.values[static_cast<std::size_t>(y * f.width + x)] : -1.0;
            }
        }
    };
    api.ACS_ThermalImage_getStatistics = [](ACS_ThermalImage*) {
        return enter("ACS_ThermalImage_getStatistics") ? nullptr : token<ACS_ImageStatistics>(kStatistics);
    };
    api.ACS_ImageStatistics_getHotSpot = [](const ACS_ImageStatistics*) {
        enter("ACS_ImageStatistics_getHotSpot");
        return fk().hot_spot;
    };
    api.ACS_ImageStatistics_getColdSpot = [](const ACS_ImageStatistics*) {
        enter("ACS_ImageStatistics_getColdSpot");
        return fk().cold_spot;
    };
    api.ACS_ThermalImage_getTemperatureUnit = [](const ACS_ThermalImage*) {
        enter("ACS_ThermalImage_getTemperatureUnit");
        return fk().temperature_unit;
    };
    api.ACS_ThermalImage_setTemperatureUnit = [](ACS_ThermalImage*, int unit) {
        enter("ACS_ThermalImage_setTemperatureUnit", unit);
    };
    api.ACS_ThermalImage_setPalettePreset = [](ACS_ThermalImage*, int preset) {
        enter("ACS_ThermalImage_setPalettePreset", preset);
    };
    api.ACS_ThermalImage_getPalette = [](ACS_ThermalImage*) {
        return enter("ACS_ThermalImage_getPalette") ? nullptr : token<ACS_Palette>(kPalette);
    };
    api.ACS_Palette_getName = [](const ACS_Palette*) -> const char* {
        enter("ACS_Palette_getName");
        return fk().palette_name ? fk().palette_name->c_str() : nullptr;
    };
    api.ACS_ThermalImage_getScale = [](ACS_ThermalImage*) {
        return enter("ACS_ThermalImage_getScale") ? nullptr : token<ACS_Scale>(kScale);
    };
    api.ACS_Scale_getScaleMin = [](const ACS_Scale*) {
        enter("ACS_Scale_getScaleMin");
        return ACS_ThermalValue{fk().scale_min, 0, 1};
    };
    api.ACS_Scale_getScaleMax = [](const ACS_Scale*) {
        enter("ACS_Scale_getScaleMax");
        return ACS_ThermalValue{fk().scale_max, 0, 1};
    };
    api.ACS_Scale_setScale = [](ACS_Scale*, ACS_ThermalValue low, ACS_ThermalValue high) {
        enter("ACS_Scale_setScale", value_text(low), value_text(high));
    };
    api.ACS_ThermalImage_getColorDistributionMode = [](const ACS_ThermalImage*) {
        enter("ACS_ThermalImage_getColorDistributionMode");
        return fk().color_distribution;
    };
    api.ACS_ThermalImage_setColorDistributionMode = [](ACS_ThermalImage*, int mode) {
        enter("ACS_ThermalImage_setColorDistributionMode", mode);
    };
    api.ACS_ThermalImage_setRotationAngle = [](ACS_ThermalImage*, int angle) {
        enter("ACS_ThermalImage_setRotationAngle", angle);
    };
    api.ACS_ThermalImage_setOutputSize = [](ACS_ThermalImage*, int width, int height) {
        // A scripted null leaves the stored output size untouched.
        if (enter("ACS_ThermalImage_setOutputSize", width, height)) return;
        fk().output_size = {width, height};
    };
    api.ACS_ThermalImage_getOutputWidth = [](const ACS_ThermalImage*) {
        enter("ACS_ThermalImage_getOutputWidth");
        // Without a positive stored width, the image's own width is the output width; height
        // behaves the same way.
        return fk().output_size.first > 0 ? fk().output_size.first : fk().width;
    };
    api.ACS_ThermalImage_getOutputHeight = [](const ACS_ThermalImage*) {
        enter("ACS_ThermalImage_getOutputHeight");
        return fk().output_size.second > 0 ? fk().output_size.second : fk().height;
    };
    api.ACS_ThermalImage_saveAs = [](ACS_ThermalImage*, const char* path, int format) {
        enter("ACS_ThermalImage_saveAs", path, format);
        // Writing a real file is optional, so tests that check only the call log leave no file
        // behind.
        if (fk().write_saved_files) std::ofstream(path) << "saved";
    };
    api.ACS_ThermalImage_saveAsWithOverlay = [](ACS_ThermalImage*, const char* path, const ACS_ImageBuffer* overlay,
                                                int format) {
        // The overlay is logged as "render" only when it is the renderer's buffer token.
        enter("ACS_ThermalImage_saveAsWithOverlay", path, overlay == token<ACS_ImageBuffer>(kRenderBuffer) ? "render" : "?",
              format);
    };

    // ---- thermal parameters ----
#define FAKE_DOUBLE_GETTER(fn, field)           \
    api.fn = [](const ACS_ThermalParameters*) { \
        enter(#fn);                             \
        return fk().field;                      \
    };
// Value getters report state 0 and unit 0 around the stored number.
#define FAKE_VALUE_GETTER(fn, field)               \
    api.fn = [](const ACS_ThermalParameters*) {    \
        enter(#fn);                                \
        return ACS_ThermalValue{fk().field, 0, 0}; \
    };
    FAKE_DOUBLE_GETTER(ACS_ThermalParameters_getObjectDistance, param_distance)
    FAKE_DOUBLE_GETTER(ACS_ThermalParameters_getObjectEmissivity, param_emissivity)
    FAKE_VALUE_GETTER(ACS_ThermalParameters_getObjectReflectedTemperature, param_reflected)
    FAKE_DOUBLE_GETTER(ACS_ThermalParameters_getRelativeHumidity, param_humidity)
    FAKE_VALUE_GETTER(ACS_ThermalParameters_getAtmosphericTemperature, param_atmosphere)
    FAKE_DOUBLE_GETTER(ACS_ThermalParameters_getAtmosphericTransmission, param_transmission)
    FAKE_VALUE_GETTER(ACS_ThermalParameters_getExternalOpticsTemperature, param_optics_temp)
    FAKE_DOUBLE_GETTER(ACS_ThermalParameters_getExternalOpticsTransmission, param_optics_transmission)
#undef FAKE_DOUBLE_GETTER
#undef FAKE_VALUE_GETTER

    // ---- camera information, GPS, voice annotation ----
    api.ACS_ThermalImage_getCameraInformation = [](ACS_ThermalImage*) -> ACS_Image_CameraInformation* {
        if (enter("ACS_ThermalImage_getCameraInformation")) return nullptr;
        std::lock_guard lock(g_fake->mutex);
        ++g_state.camera_infos;
        return token<ACS_Image_CameraInformation>(kCameraInfo);
    };
    api.ACS_Image_CameraInformation_free = [](ACS_Image_CameraInformation* info) {
        enter("ACS_Image_CameraInformation_free");
        std::lock_guard lock(g_fake->mutex);
        // Freeing null is allowed and leaves the counter alone.
        if (info != nullptr) --g_state.camera_infos;
    };
#define FAKE_INFO_TEXT(fn, field)                                    \
    api.fn = [](const ACS_Image_CameraInformation*) -> const char* { \
        enter(#fn);                                                  \
        return fk().field ? fk().field->c_str() : nullptr;           \
    };
    // Each text field is optional. An unset one makes the SDK call answer null.
    FAKE_INFO_TEXT(ACS_Image_CameraInformation_getModelName, model)
    FAKE_INFO_TEXT(ACS_Image_CameraInformation_getSerialNumber, serial)
    FAKE_INFO_TEXT(ACS_Image_CameraInformation_getLens, lens)
    FAKE_INFO_TEXT(ACS_Image_CameraInformation_getFilter, filter)
    FAKE_INFO_TEXT(ACS_Image_CameraInformation_getProgramVersion, program_version)
#undef FAKE_INFO_TEXT
    api.ACS_Image_CameraInformation_getRangeMin = [](const ACS_Image_CameraInformation*) {
        enter("ACS_Image_CameraInformation_getRangeMin");
        return ACS_ThermalValue{fk().range_min, 0, 0};
    };
    api.ACS_Image_CameraInformation_getRangeMax = [](const ACS_Image_CameraInformation*) {
        enter("ACS_Image_CameraInformation_getRangeMax");
        return ACS_ThermalValue{fk().range_max, 0, 0};
    };
    api.ACS_Image_CameraInformation_getHorizontalFoV = [](const ACS_Image_CameraInformation*) {
        enter("ACS_Image_CameraInformation_getHorizontalFoV");
        return fk().fov;
    };
    api.ACS_Image_CameraInformation_getFocalLength = [](const ACS_Image_CameraInformation*) {
        enter("ACS_Image_CameraInformation_getFocalLength");
        return fk().focal_length;
    };
    api.ACS_ThermalImage_getGpsInformation = [](ACS_ThermalImage*) {
        enter("ACS_ThermalImage_getGpsInformation");
        return fk().gps;
    };
    api.ACS_ThermalImage_getVoiceAnnotation = [](ACS_ThermalImage*) -> ACS_VoiceAnnotation* {
        if (enter("ACS_ThermalImage_getVoiceAnnotation")) return nullptr;
        std::lock_guard lock(g_fake->mutex);
        ++g_state.voices;
        return token<ACS_VoiceAnnotation>(kVoice);
    };
    api.ACS_VoiceAnnotation_free = [](ACS_VoiceAnnotation* voice) {
        enter("ACS_VoiceAnnotation_free");
        std::lock_guard lock(g_fake->mutex);
        if (voice != nullptr) --g_state.voices;
    };
    api.ACS_VoiceAnnotation_dataSize = [](const ACS_VoiceAnnotation*) {
        enter("ACS_VoiceAnnotation_dataSize");
        return fk().voice_data.size();
    };
    api.ACS_VoiceAnnotation_format = [](const ACS_VoiceAnnotation*) {
        enter("ACS_VoiceAnnotation_format");
        return fk().voice_format;
    };
    api.ACS_VoiceAnnotation_data = [](const ACS_VoiceAnnotation*) -> const unsigned char* {
        // A scripted null yields no data pointer, while dataSize still reports the stored size.
        if (enter("ACS_VoiceAnnotation_data")) return nullptr;
        return fk().voice_data.data();
    };

    api.ACS_ThermalImage_getThermalParameters = [](ACS_ThermalImage*) {
        return enter("ACS_ThermalImage_getThermalParameters") ? nullptr : token<ACS_ThermalParameters>(kParameters);
    };
// Setters only log the value. The matching getters keep answering from the FakeSdk fields.
#define FAKE_DOUBLE_SETTER(fn) \
    api.fn = [](ACS_ThermalParameters*, double v) { enter(#fn, v); };
#define FAKE_VALUE_SETTER(fn) \
    api.fn = [](ACS_ThermalParameters*, ACS_ThermalValue v) { enter(#fn, value_text(v)); };
    FAKE_DOUBLE_SETTER(ACS_ThermalParameters_setObjectEmissivity)
    FAKE_DOUBLE_SETTER(ACS_ThermalParameters_setObjectDistance)
    FAKE_VALUE_SETTER(ACS_ThermalParameters_setObjectReflectedTemperature)
    FAKE_DOUBLE_SETTER(ACS_ThermalParameters_setRelativeHumidity)
    FAKE_VALUE_SETTER(ACS_ThermalParameters_setAtmosphericTemperature)
    FAKE_VALUE_SETTER(ACS_ThermalParameters_setExternalOpticsTemperature)
    FAKE_DOUBLE_SETTER(ACS_ThermalParameters_setExternalOpticsTransmission)
#undef FAKE_DOUBLE_SETTER
#undef FAKE_VALUE_SETTER

    // ---- colorizer and renderer ----
    api.ACS_ImageColorizer_alloc = [](ACS_ThermalImage*) -> ACS_ImageColorizer* {
        if (enter("ACS_ImageColorizer_alloc")) return nullptr;
        std::lock_guard lock(g_fake->mutex);
        ++g_state.colorizers;
        return token<ACS_ImageColorizer>(kColorizer);
    };
    api.ACS_ImageColorizer_free = [](ACS_ImageColorizer*) {
        enter("ACS_ImageColorizer_free");
        std::lock_guard lock(g_fake->mutex);
        --g_state.colorizers;
    };
    api.ACS_ImageColorizer_asColorizer = [](ACS_ImageColorizer*) {
        return enter("ACS_ImageColorizer_asColorizer") ? nullptr : token<ACS_Colorizer>(kColorizerView);
    };
    api.ACS_Colorizer_asRenderer = [](ACS_Colorizer*) {
        return enter("ACS_Colorizer_asRenderer") ? nullptr : token<ACS_Renderer>(kRenderer);
    };
    api.ACS_Colorizer_setAutoScale = [](ACS_Colorizer*, bool on) {
        // Logged as "true" or "false" rather than the stream's 1 or 0.
        enter("ACS_Colorizer_setAutoScale", on ? "true" : "false");
    };
    api.ACS_Renderer_setOutputColorSpace = [](ACS_Renderer*, int space) {
        enter("ACS_Renderer_setOutputColorSpace", space);
    };
    api.ACS_Renderer_update = [](ACS_Renderer*) { enter("ACS_Renderer_update"); };
    api.ACS_Renderer_getImage = [](ACS_Renderer*) -> const ACS_ImageBuffer* {
        return enter("ACS_Renderer_getImage") ? nullptr : token<ACS_ImageBuffer>(kRenderBuffer);
    };

    // ---- image buffers: the rendered picture or the photo buffer of getVisualData ----
    api.ACS_ImageBuffer_alloc = []() -> ACS_ImageBuffer* {
        // A separately allocated buffer is the visual-photo token. Width and height below pick
        // render_* or visual_* fields by that identity, while stride and data are shared by both
        // buffers.
        return enter("ACS_ImageBuffer_alloc") ? nullptr : token<ACS_ImageBuffer>(kVisualBuffer);
    };
    api.ACS_ImageBuffer_free = [](ACS_ImageBuffer*) { enter("ACS_ImageBuffer_free"); };
    api.ACS_ImageBuffer_getWidth = [](const ACS_ImageBuffer* b) {
        enter("ACS_ImageBuffer_getWidth");
        return b == token<ACS_ImageBuffer>(kRenderBuffer) ? fk().render_width : fk().visual_width;
    };
    api.ACS_ImageBuffer_getHeight = [](const ACS_ImageBuffer* b) {
        enter("ACS_ImageBuffer_getHeight");
        return b == token<ACS_ImageBuffer>(kRenderBuffer) ? fk().render_height : fk().visual_height;
    };
    api.ACS_ImageBuffer_getStride = [](const ACS_ImageBuffer*) {
        enter("ACS_ImageBuffer_getStride");
        return fk().render_stride;
    };
    api.ACS_ImageBuffer_getData = [](const ACS_ImageBuffer*) -> const unsigned char* {
        enter("ACS_ImageBuffer_getData");
        // The constructor fills render_data so byte i holds i modulo 256. render_data_null lets a
        // test get a null data pointer instead.
        return fk().render_data_null ? nullptr : fk().render_data.data();
    };

    // ---- fusion ----
    api.ACS_ThermalImage_getFusion = [](ACS_ThermalImage*) {
        return enter("ACS_ThermalImage_getFusion") ? nullptr : token<ACS_Fusion>(kFusion);
    };
    api.ACS_Fusion_getCurrentFusionMode = [](const ACS_Fusion*) {
        enter("ACS_Fusion_getCurrentFusionMode");
        return fk().fusion_mode;
    };
    api.ACS_Fusion_setFusionMode = [](ACS_Fusion*, int mode) { enter("ACS_Fusion_setFusionMode", mode); };
    api.ACS_Fusion_getMsx = [](const ACS_Fusion*) {
        enter("ACS_Fusion_getMsx");
        return ACS_Fusion_MsxSettings{fk().msx_alpha};
    };
    api.ACS_Fusion_setMsx = [](ACS_Fusion*, ACS_Fusion_MsxSettings s) { enter("ACS_Fusion_setMsx", s.alpha); };
    api.ACS_Fusion_getPictureInPicture = [](const ACS_Fusion*) {
        enter("ACS_Fusion_getPictureInPicture");
        return fk().pip;
    };
    api.ACS_Fusion_setPictureInPicture = [](ACS_Fusion*, ACS_Fusion_PipSettings s) {
        enter("ACS_Fusion_setPictureInPicture", s.area.x, s.area.y, s.area.width, s.area.height, s.colorMode);
    };
    api.ACS_Fusion_setVisualOnly = [](ACS_Fusion*, ACS_Fusion_VisualOnlySettings s) {
        enter("ACS_Fusion_setVisualOnly", s.colorMode);
    };
    api.ACS_Fusion_setBlending = [](ACS_Fusion*, ACS_Fusion_BlendingSettings s) {
        enter("ACS_Fusion_setBlending", s.level, s.colorMode);
    };
    api.ACS_Fusion_getVisualData = [](const ACS_Fusion*, ACS_ImageBuffer*) { enter("ACS_Fusion_getVisualData"); };

    // ---- measurements and references ----
    api.ACS_ThermalImage_getMeasurements = [](ACS_ThermalImage*) {
        return enter("ACS_ThermalImage_getMeasurements") ? nullptr : token<ACS_Measurements>(kMeasurements);
    };
    api.ACS_Measurements_addReference = [](ACS_Measurements*, ACS_ThermalValue v) -> ACS_MeasurementReference* {
        if (enter("ACS_Measurements_addReference", value_text(v))) return nullptr;
        // Every new reference is the kReference0 token, whatever the value.
        return token<ACS_MeasurementReference>(kReference0);
    };
    api.ACS_MeasurementReference_asMeasurementShape = [](ACS_MeasurementReference* r) -> ACS_MeasurementShape* {
        if (enter("ACS_MeasurementReference_asMeasurementShape")) return nullptr;
        // Token references all share the kShape token as their shape. A reference that is really a
        // Tool is its own shape.
        return is_token(r) ? token<ACS_MeasurementShape>(kShape) : reinterpret_cast<ACS_MeasurementShape*>(r);
    };
    api.ACS_MeasurementShape_getId = [](const ACS_MeasurementShape* shape) {
        enter("ACS_MeasurementShape_getId");
        // Token shapes report next_reference_id; tool shapes report the tool's own id.
        return is_token(shape) ? fk().next_reference_id : tool_of(shape)->id;
    };
    api.ACS_MeasurementShape_setLabel = [](ACS_MeasurementShape* shape, const char* label) {
        enter("ACS_MeasurementShape_setLabel", label);
        if (!is_token(shape)) tool_of(shape)->label = label;
    };
    api.ACS_MeasurementShape_getLabel = [](const ACS_MeasurementShape* shape) -> ACS_String* {
        if (enter("ACS_MeasurementShape_getLabel") || is_token(shape) || !tool_of(shape)->label) return nullptr;
        std::lock_guard lock(g_fake->mutex);
        ++g_state.strings;
        return reinterpret_cast<ACS_String*>(new std::string(*tool_of(shape)->label));
    };
    api.ACS_Measurements_getAllReferences = [](ACS_Measurements*) -> ACS_ListMeasurementReference* {
        if (enter("ACS_Measurements_getAllReferences")) return nullptr;
        // With a positive reference_count, the list is a token whose items are kReference0 + i.
        // Otherwise it is a heap list of the stored "reference" tools.
        if (fk().reference_count > 0) return token<ACS_ListMeasurementReference>(kReferenceList);
        return reinterpret_cast<ACS_ListMeasurementReference*>(new_list("reference"));
    };
    api.ACS_ListMeasurementReference_size = [](const ACS_ListMeasurementReference* list) {
        enter("ACS_ListMeasurementReference_size");
        return is_token(list) ? static_cast<std::size_t>(fk().reference_count) : list_of(list)->size();
    };
    api.ACS_ListMeasurementReference_item = [](ACS_ListMeasurementReference* list, std::size_t i) {
        enter("ACS_ListMeasurementReference_item", i);
        return is_token(list) ? token<ACS_MeasurementReference>(kReference0 + static_cast<int>(i))
                              : reinterpret_cast<ACS_MeasurementReference*>(list_of(list)->at(i));
    };
    api.ACS_ListMeasurementReference_free = [](ACS_ListMeasurementReference* list) {
        enter("ACS_ListMeasurementReference_free");
        // Only heap lists are deleted and counted down; the token list is never allocated.
        if (!is_token(list)) delete_list(list);
    };
    api.ACS_MeasurementReference_getValue = [](const ACS_MeasurementReference* r) {
        enter("ACS_MeasurementReference_getValue");
        return ACS_ThermalValue{tool_of(r)->value, tool_of(r)->unit, 1};
    };
    api.ACS_Measurements_removeReference = [](ACS_Measurements*, int id) {
        enter("ACS_Measurements_removeReference", id);
        return remove_tool("reference", id);
    };
    api.ACS_MeasurementReference_setValue = [](ACS_MeasurementReference* r, ACS_ThermalValue v) {
        enter("ACS_MeasurementReference_setValue",
              reinterpret_cast<char*>(r) - reinterpret_cast<char*>(token<char>(kReference0)), value_text(v));
    };

    // ---- point lists ----
    api.ACS_ListPoint_create = []() -> ACS_ListPoint* {
        if (enter("ACS_ListPoint_create")) return nullptr;
        std::lock_guard lock(g_fake->mutex);
        ++g_state.point_lists;
        return reinterpret_cast<ACS_ListPoint*>(new std::vector<ACS_Point>());
    };
    api.ACS_ListPoint_addPoints = [](ACS_ListPoint* list, const ACS_Point* points, std::size_t count) {
        std::ostringstream text;
        for (std::size_t i = 0; i < count; ++i) text << (i ? " " : "") << points[i].x << ":" << points[i].y;
        // Points are logged as x:y pairs followed by the count, then appended to the caller's
        // vector.
        enter("ACS_ListPoint_addPoints", text.str(), count);
        auto* v = reinterpret_cast<std::vector<ACS_Point>*>(list);
        v->insert(v->end(), points, points + count);
    };
    api.ACS_ListPoint_free = [](ACS_ListPoint* list) {
        enter("ACS_ListPoint_free");
        std::lock_guard lock(g_fake->mutex);
        --g_state.point_lists;
        delete reinterpret_cast<std::vector<ACS_Point>*>(list);
    };
    api.ACS_ListPoint_size = [](const ACS_ListPoint* list) {
        enter("ACS_ListPoint_size");
        return reinterpret_cast<const std::vector<ACS_Point>*>(list)->size();
    };
    api.ACS_ListPoint_item = [](const ACS_ListPoint* list, std::size_t i) {
        enter("ACS_ListPoint_item", i);
        return reinterpret_cast<const std::vector<ACS_Point>*>(list)->at(i);
    };

    fill_tools(api);
    fill_isotherms(api);
    fill_sequences(api);
    fill_cameras(api);
}

const flir::AcsApi* prepared_api(flir::AcsApi& api) {
    fill_api(api);
    return &api;
}

}  // namespace

// scope_ is handed the table after prepared_api fills it. Each construction resets the call log,
// the scripts, the counters and this thread's error, then fills values with 0 to width × height -
// 1 and the render buffer with a counting byte pattern.
FakeSdk::FakeSdk() : scope_(prepared_api(api_)) {
    // Handlers reach the instance through the single g_fake pointer, so a second live instance is
    // refused.
    if (g_fake != nullptr) throw std::logic_error("one FakeSdk at a time");
    g_fake = this;
    g_state = {};
    t_error = {};
    for (int i = 0; i < width * height; ++i) values.push_back(i);
    for (int i = 0; i < render_stride * render_height; ++i) render_data.push_back(static_cast<unsigned char>(i));
}

FakeSdk::~FakeSdk() {
    // Clearing the thread's error affects only the destroying thread; other threads keep theirs.
    g_fake = nullptr;
    t_error = {};
}

int FakeSdk::players_alive() const {
    std::lock_guard lock(mutex);
    return g_state.players;
}

int FakeSdk::recorders_alive() const {
    std::lock_guard lock(mutex);
    return g_state.recorders;
}

std::vector<std::string> FakeSdk::calls() const {
    std::lock_guard lock(mutex);
    return g_state.calls;
}

void FakeSdk::clear_calls() {
    std::lock_guard lock(mutex);
    g_state.calls.clear();
}

// prefix is matched against the logged short names, so "ThermalImage_get" selects every logged
// ThermalImage getter call. Works on a copy of the log taken under the lock.
std::vector<std::string> FakeSdk::calls_starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& call : calls()) {
        if (call.rfind(prefix, 0) == 0) out.push_back(call);
    }
    return out;
}

// Replaces any earlier script for the same name. A negative times makes every later call fail.
void FakeSdk::fail(const std::string& name, int code, std::optional<std::string> detail,
                   std::optional<std::string> text, int times) {
    std::lock_guard lock(mutex);
    g_state.failures[name] = Failure{code, std::move(detail), std::move(text), times};
}

// Replaces any earlier script for the name. A negative times makes every later call return null,
// and 0 turns the script off.
void FakeSdk::return_null(const std::string& name, int times) {
    std::lock_guard lock(mutex);
    g_state.nulls[name] = times;
}

int FakeSdk::images_alive() const {
    std::lock_guard lock(mutex);
    return g_state.images;
}

int FakeSdk::colorizers_alive() const {
    std::lock_guard lock(mutex);
    return g_state.colorizers;
}

int FakeSdk::lists_alive() const {
    std::lock_guard lock(mutex);
    return g_state.lists;
}

int FakeSdk::point_lists_alive() const {
    std::lock_guard lock(mutex);
    return g_state.point_lists;
}

int FakeSdk::add_tool(Tool tool) {
    // A tool that arrives with a nonzero id keeps it; otherwise it takes the next value of
    // next_tool_id.
    if (tool.id == 0) tool.id = next_tool_id++;
    tools.push_back(std::move(tool));
    return tools.back().id;
}

// Linear search that returns the first tool matching both kind and id, or null.
FakeSdk::Tool* FakeSdk::find_tool(const std::string& kind, int id) {
    for (Tool& tool : tools) {
        if (tool.kind == kind && tool.id == id) return &tool;
    }
    return nullptr;
}

int FakeSdk::strings_alive() const {
    std::lock_guard lock(mutex);
    return g_state.strings;
}

int FakeSdk::camera_infos_alive() const {
    std::lock_guard lock(mutex);
    return g_state.camera_infos;
}

int FakeSdk::voices_alive() const {
    std::lock_guard lock(mutex);
    return g_state.voices;
}

int FakeSdk::streamers_alive() const {
    std::lock_guard lock(mutex);
    return g_state.streamers;
}

int FakeSdk::identities_alive() const {
    std::lock_guard lock(mutex);
    return g_state.identities;
}

// Tokens that tests can pass to the stored discovery callbacks. getDisplayName and getIdentity
// accept them like any camera handle.
const ACS_DiscoveredCamera* FakeSdk::discovered_camera() { return token<ACS_DiscoveredCamera>(kDiscovered); }

const ACS_Identity* FakeSdk::discovered_identity() { return token<ACS_Identity>(kIdentity); }

FakeSdk& current() { return *g_fake; }

// Runs fn and returns the message of the FLIRSDKError it threw, or "" when it threw nothing. Other
// exception types pass through.
std::string sdk_error(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const flir::FLIRSDKError& e) {
        return e.what();
    }
    return "";
}

}  // namespace fake
