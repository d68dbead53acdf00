// C interface: an image's measurement tools (so far: reference temperatures), shapes and
// point lists.
#include <acs/acs.h>

#include <cmath>
#include <memory>
#include <string>

#include "errors.h"
#include "image.h"

namespace {

using engine::fail;
using engine::require;
namespace r = engine::radiometry;

double kelvinOf(ACS_ThermalValue v) {
    if (!r::isUnit(v.unit)) fail(ACS_ERR_INVALID_ARGUMENT, "unit " + std::to_string(v.unit) + " is unknown");
    if (v.state == 0) fail(ACS_ERR_INVALID_ARGUMENT, "reference temperature is marked invalid");
    const double k = r::toKelvin(v.value, static_cast<r::Unit>(v.unit));
    if (!std::isfinite(k) || k <= 0.0) {
        fail(ACS_ERR_INVALID_ARGUMENT,
             "reference temperature " + std::to_string(v.value) + " is not a temperature above absolute zero");
    }
    return k;
}

}  // namespace

extern "C" {

ACS_Measurements* ACS_ThermalImage_getMeasurements(ACS_ThermalImage* image) {
    return engine::guarded<ACS_Measurements*>([&] { return require(image, "image")->image.measurementsView(); });
}

ACS_MeasurementReference* ACS_Measurements_addReference(ACS_Measurements* measurements, ACS_ThermalValue value) {
    return engine::guarded<ACS_MeasurementReference*>([&] {
        engine::Image& image = *require(measurements, "measurements")->image;
        auto reference = std::make_unique<ACS_MeasurementReference>();
        reference->kelvin = kelvinOf(value);
        reference->image = &image;
        reference->shape.id = image.measurements.nextId++;
        image.measurements.references.push_back(std::move(reference));
        return image.measurements.references.back().get();
    });
}

ACS_ListMeasurementReference* ACS_Measurements_getAllReferences(ACS_Measurements* measurements) {
    return engine::guarded<ACS_ListMeasurementReference*>([&] {
        const engine::Image& image = *require(measurements, "measurements")->image;
        auto list = std::make_unique<ACS_ListMeasurementReference>();
        for (const auto& reference : image.measurements.references) list->items.push_back(reference.get());
        return list.release();
    });
}

size_t ACS_ListMeasurementReference_size(const ACS_ListMeasurementReference* list) {
    return engine::guarded<size_t>([&] { return require(list, "reference list")->items.size(); });
}

ACS_MeasurementReference* ACS_ListMeasurementReference_item(ACS_ListMeasurementReference* list, size_t index) {
    return engine::guarded<ACS_MeasurementReference*>([&] {
        auto& items = require(list, "reference list")->items;
        if (index >= items.size()) {
            fail(ACS_ERR_OUT_OF_RANGE,
                 "reference " + std::to_string(index) + " asked of a list of " + std::to_string(items.size()));
        }
        return items[index];
    });
}

void ACS_ListMeasurementReference_free(ACS_ListMeasurementReference* list) { delete list; }

ACS_ThermalValue ACS_MeasurementReference_getValue(const ACS_MeasurementReference* reference) {
    return engine::guarded<ACS_ThermalValue>([&] {
        require(reference, "reference");
        const r::Unit unit = reference->image->unit();
        return ACS_ThermalValue{r::fromKelvin(reference->kelvin, unit), static_cast<int>(unit), 1};
    });
}

void ACS_MeasurementReference_setValue(ACS_MeasurementReference* reference, ACS_ThermalValue value) {
    engine::guarded<void>([&] { require(reference, "reference")->kelvin = kelvinOf(value); });
}

ACS_MeasurementShape* ACS_MeasurementReference_asMeasurementShape(ACS_MeasurementReference* reference) {
    return engine::guarded<ACS_MeasurementShape*>([&] { return &require(reference, "reference")->shape; });
}

int ACS_MeasurementShape_getId(const ACS_MeasurementShape* shape) {
    return engine::guarded<int>([&] { return require(shape, "shape")->id; });
}

ACS_String* ACS_MeasurementShape_getLabel(const ACS_MeasurementShape* shape) {
    return engine::guarded<ACS_String*>([&] { return engine::newString(require(shape, "shape")->label); });
}

void ACS_MeasurementShape_setLabel(ACS_MeasurementShape* shape, const char* label) {
    engine::guarded<void>([&] { require(shape, "shape")->label = require(label, "label"); });
}

// ---- point lists ----

ACS_ListPoint* ACS_ListPoint_create(void) {
    return engine::guarded<ACS_ListPoint*>([] { return new ACS_ListPoint; });
}

void ACS_ListPoint_addPoints(ACS_ListPoint* list, const ACS_Point* points, size_t count) {
    engine::guarded<void>([&] {
        auto& target = require(list, "point list")->points;
        if (count == 0) return;
        require(points, "points");
        target.insert(target.end(), points, points + count);
    });
}

size_t ACS_ListPoint_size(const ACS_ListPoint* list) {
    return engine::guarded<size_t>([&] { return require(list, "point list")->points.size(); });
}

ACS_Point ACS_ListPoint_item(const ACS_ListPoint* list, size_t index) {
    return engine::guarded<ACS_Point>([&] {
        const auto& points = require(list, "point list")->points;
        if (index >= points.size()) {
            fail(ACS_ERR_OUT_OF_RANGE,
                 "point " + std::to_string(index) + " asked of a list of " + std::to_string(points.size()));
        }
        return points[index];
    });
}

void ACS_ListPoint_free(ACS_ListPoint* list) { delete list; }

}  // extern "C"
