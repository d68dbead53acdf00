// Images made by size, references and point lists through the C interface, and every function
// of the interface answering for real.
#include <acs/acs.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace {

// Every function of the interface is implemented: called with null handles, zeros and empty texts
// it fails for that reason (or succeeds), never as "not supported". What a call allocates is
// freed with the interface's own _free function for that type.
class EveryFunction {
public:
    // Each function of the interface is offered to addFree; only those named with _free and taking
    // one pointer are kept, keyed by the pointee type.
    EveryFunction() {
#define ACS_FN(result, name, params) addFree(#name, &name);
#include <acs/acs_functions.def>
#define ACS_EXT_FN ACS_FN
#include <acs/acs_extensions.def>
#undef ACS_EXT_FN
#undef ACS_FN
    }

    std::vector<std::string> unsupported() {
        std::vector<std::string> names;
// The call before each function sets a fresh error, so a function that leaves the last error
// untouched is not counted from an earlier function's ACS_ERR_NOT_SUPPORTED.
#define ACS_FN(result, name, params)                                          \
    ACS_ListPoint_size(nullptr); /* leaves a fresh error of its own */        \
    callWithNothing(&name);                                                   \
    if (ACS_getLastErrorCode() == ACS_ERR_NOT_SUPPORTED) names.push_back(#name);
#include <acs/acs_functions.def>
#define ACS_EXT_FN ACS_FN
#include <acs/acs_extensions.def>
#undef ACS_EXT_FN
#undef ACS_FN
        return names;
    }

private:
    // One address per handle type (typeid needs complete types; the handles are opaque).
    template <class T>
    static const void* key() {
        // Each instantiation has its own static, so its address tells the handle types apart, even
        // incomplete ones.
        static const char tag = 0;
        return &tag;
    }

    template <class T>
    void addFree(std::string_view name, void (*fn)(T*)) {
        // Chosen over the generic overload for any void(T*) function, since it is more
        // specialised; the name check then drops such functions that do not free.
        if (name.ends_with("_free")) frees_[key<T>()] = [fn](void* p) { fn(static_cast<T*>(p)); };
    }
    // Any other signature lands here and is ignored.
    template <class F>
    void addFree(std::string_view, F) {}

    template <class R, class... A>
    void callWithNothing(R (*fn)(A...)) {
        if constexpr (std::is_void_v<R>) {
            // Every argument is value-initialised: null pointers, zeros and zeroed structs.
            fn(A{}...);
        } else {
            R result = fn(A{}...);
            if constexpr (std::is_pointer_v<R>) {
                using T = std::remove_cv_t<std::remove_pointer_t<R>>;
                const auto found = frees_.find(key<T>());
                // A non-null result is freed with its type's _free; const is removed so the
                // pointer matches that function.
                if (result != nullptr && found != frees_.end()) found->second(const_cast<T*>(result));
            }
        }
    }

    std::map<const void*, std::function<void(void*)>> frees_;  // handle type -> its _free
};

TEST(Interface, NoFunctionIsUnsupported) {
    EXPECT_EQ(EveryFunction().unsupported(), std::vector<std::string>{});
}

ACS_ThermalValue celsius(double v) { return ACS_ThermalValue{v, 0, 1}; }

TEST(ImageApiCreate, CreatedImageIsAtZeroCelsius) {
    ACS_ThermalImage* image = ACS_ThermalImage_create(4, 3);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(ACS_ThermalImage_getWidth(image), 4);
    EXPECT_EQ(ACS_ThermalImage_getValueAt(image, 3, 2).value, 0.0);
    ACS_ThermalImage_free(image);
    EXPECT_EQ(ACS_ThermalImage_create(0, 3), nullptr);
    EXPECT_EQ(ACS_getLastErrorCode(), ACS_ERR_INVALID_ARGUMENT);
    // 2^20 by 2^20 is 2^40 pixels, which create rejects with a null result.
    EXPECT_EQ(ACS_ThermalImage_create(1 << 20, 1 << 20), nullptr);
    ACS_ThermalImage* empty = ACS_ThermalImage_alloc();
    EXPECT_EQ(ACS_ThermalImage_getWidth(empty), 0);
    // A freshly allocated image holds no data, so even 0, 0 fails.
    ACS_ThermalImage_getValueAt(empty, 0, 0);
    EXPECT_EQ(ACS_getLastErrorCode(), ACS_ERR_NO_DATA);
    ACS_ThermalImage_free(empty);
}

// ---- references ----

TEST(ImageApiReferences, AddListChangeAndLabel) {
    ACS_ThermalImage* image = ACS_ThermalImage_create(4, 4);
    ACS_Measurements* m = ACS_ThermalImage_getMeasurements(image);
    ASSERT_NE(m, nullptr);
    ACS_ListMeasurementReference* none = ACS_Measurements_getAllReferences(m);
    EXPECT_EQ(ACS_ListMeasurementReference_size(none), 0u);
    ACS_ListMeasurementReference_free(none);

    ACS_MeasurementReference* first = ACS_Measurements_addReference(m, celsius(25.0));
    ACS_MeasurementReference* second = ACS_Measurements_addReference(m, ACS_ThermalValue{300.0, 2, 1});
    ASSERT_NE(first, nullptr);
    ACS_MeasurementShape* shape = ACS_MeasurementReference_asMeasurementShape(first);
    ACS_MeasurementShape_setLabel(shape, "Ref \xC3\xA9");
    ACS_String* label = ACS_MeasurementShape_getLabel(shape);
    EXPECT_STREQ(ACS_String_get(label), "Ref \xC3\xA9");
    ACS_String_free(label);
    EXPECT_NE(ACS_MeasurementShape_getId(shape),
              ACS_MeasurementShape_getId(ACS_MeasurementReference_asMeasurementShape(second)));

    ACS_ListMeasurementReference* list = ACS_Measurements_getAllReferences(m);
    ASSERT_EQ(ACS_ListMeasurementReference_size(list), 2u);
    EXPECT_EQ(ACS_ListMeasurementReference_item(list, 0), first);
    // Index 2 on a list of two is one past the end.
    EXPECT_EQ(ACS_ListMeasurementReference_item(list, 2), nullptr);
    EXPECT_EQ(ACS_getLastErrorCode(), ACS_ERR_OUT_OF_RANGE);
    ACS_MeasurementReference_setValue(ACS_ListMeasurementReference_item(list, 0), celsius(30.0));
    ACS_ListMeasurementReference_free(list);

    EXPECT_NEAR(ACS_MeasurementReference_getValue(first).value, 30.0, 1e-9);
    // second was added with unit 2, so with the image switched to that unit its value reads back
    // unchanged.
    ACS_ThermalImage_setTemperatureUnit(image, 2);
    EXPECT_NEAR(ACS_MeasurementReference_getValue(second).value, 300.0, 1e-9);
    EXPECT_EQ(ACS_MeasurementReference_getValue(second).unit, 2);
    ACS_ThermalImage_free(image);
}

TEST(ImageApiPoints, ListKeepsPointsInOrder) {
    ACS_ListPoint* list = ACS_ListPoint_create();
    const ACS_Point points[] = {{1, 2}, {3, 4}, {-5, 6}};
    ACS_ListPoint_addPoints(list, points, 3);
    // Only the first point is added again, so item 3 is {1, 2}.
    ACS_ListPoint_addPoints(list, points, 1);
    ASSERT_EQ(ACS_ListPoint_size(list), 4u);
    EXPECT_EQ(ACS_ListPoint_item(list, 2).x, -5);
    EXPECT_EQ(ACS_ListPoint_item(list, 3).y, 2);
    ACS_ListPoint_item(list, 4);
    EXPECT_EQ(ACS_getLastErrorCode(), ACS_ERR_OUT_OF_RANGE);
    ACS_ListPoint_free(list);
}

}  // namespace
