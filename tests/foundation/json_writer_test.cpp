/*
 * Writes JsonValue trees with writeJson and compares the exact bytes, once with default options
 * and then with sorting, slash escaping or indentation switched on.
 */
#include "foundation/json_writer.h"

#include <gtest/gtest.h>

using namespace quillora;

TEST(JsonWriter, KeepsInsertionOrderOrSortsOnRequest) {
    auto object = JsonValue::object();
    object.insert("b", 1).insert("a", "x/y").insert("c", JsonValue::Array{true, nullptr});
    EXPECT_EQ(writeJson(object), R"({"b":1,"a":"x/y","c":[true,null]})");
    JsonWriteOptions sorted;
    sorted.keyOrder = JsonWriteOptions::KeyOrder::sorted;
    sorted.escapeSlashes = true;
    EXPECT_EQ(writeJson(object, sorted), R"({"a":"x\/y","b":1,"c":[true,null]})");
}

TEST(JsonWriter, WritesShortestNumberForms) {
    // Number cases. A float widened to double would print as 0.10000000149011612, so float32 has
    // to keep the single precision for 0.1f to come out as 0.1. JSON has no infinity, hence null.
    struct Case {
        JsonValue value;
        const char* text;
    };
    const Case cases[] = {
        {0.1, "0.1"},
        {3.0, "3"},
        {1e-7, "1e-07"},
        {JsonValue::float32(0.1f), "0.1"},
        {JsonValue::float32(5.077188f), "5.077188"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-0.25, "-0.25"},
    };
    for (const auto& c : cases) EXPECT_EQ(writeJson(c.value), c.text);
}

TEST(JsonWriter, EscapesControlCharactersAndKeepsUnicode) {
    EXPECT_EQ(writeJson(QString::fromUtf8("a\"\\\n\x01é")), QByteArray("\"a\\\"\\\\\\n\\u0001é\""));
}

// The spaces stand on both sides of the colon, and an empty object stays {} on one line.
TEST(JsonWriter, PrettyPrintsWithTwoSpaces) {
    auto object = JsonValue::object();
    object.insert("a", JsonValue::Array{1, 2}).insert("b", JsonValue::object());
    JsonWriteOptions pretty;
    pretty.pretty = true;
    EXPECT_EQ(writeJson(object, pretty), "{\n  \"a\" : [\n    1,\n    2\n  ],\n  \"b\" : {}\n}");
}
