// Images made by size, references and point lists through the C interface.
#include <acs/acs.h>
#include <gtest/gtest.h>

namespace {

ACS_ThermalValue celsius(double v) { return ACS_ThermalValue{v, 0, 1}; }

TEST(ImageApiCreate, CreatedImageIsAtZeroCelsius) {
    ACS_ThermalImage* image = ACS_ThermalImage_create(4, 3);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(ACS_ThermalImage_getWidth(image), 4);
    EXPECT_EQ(ACS_ThermalImage_getValueAt(image, 3, 2).value, 0.0);
    ACS_ThermalImage_free(image);
    EXPECT_EQ(ACS_ThermalImage_create(0, 3), nullptr);
    EXPECT_EQ(ACS_getLastErrorCode(), ACS_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ACS_ThermalImage_create(1 << 20, 1 << 20), nullptr);
    ACS_ThermalImage* empty = ACS_ThermalImage_alloc();
    EXPECT_EQ(ACS_ThermalImage_getWidth(empty), 0);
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
    EXPECT_EQ(ACS_ListMeasurementReference_item(list, 2), nullptr);
    EXPECT_EQ(ACS_getLastErrorCode(), ACS_ERR_OUT_OF_RANGE);
    ACS_MeasurementReference_setValue(ACS_ListMeasurementReference_item(list, 0), celsius(30.0));
    ACS_ListMeasurementReference_free(list);

    EXPECT_NEAR(ACS_MeasurementReference_getValue(first).value, 30.0, 1e-9);
    ACS_ThermalImage_setTemperatureUnit(image, 2);
    EXPECT_NEAR(ACS_MeasurementReference_getValue(second).value, 300.0, 1e-9);
    EXPECT_EQ(ACS_MeasurementReference_getValue(second).unit, 2);
    ACS_ThermalImage_free(image);
}

TEST(ImageApiPoints, ListKeepsPointsInOrder) {
    ACS_ListPoint* list = ACS_ListPoint_create();
    const ACS_Point points[] = {{1, 2}, {3, 4}, {-5, 6}};
    ACS_ListPoint_addPoints(list, points, 3);
    ACS_ListPoint_addPoints(list, points, 1);
    ASSERT_EQ(ACS_ListPoint_size(list), 4u);
    EXPECT_EQ(ACS_ListPoint_item(list, 2).x, -5);
    EXPECT_EQ(ACS_ListPoint_item(list, 3).y, 2);
    ACS_ListPoint_item(list, 4);
    EXPECT_EQ(ACS_getLastErrorCode(), ACS_ERR_OUT_OF_RANGE);
    ACS_ListPoint_free(list);
}

}  // namespace
