/*
 * Checks how JSON text is decoded into the request types that the commands take, including the
 * exact wording of each error. Every type is accepted in two forms, an object with named fields or
 * an array with the fields in order, and the two differ in how they treat absent values. Most
 * cases go through `outcome`, which reduces a decode to one string; a few decode directly to look
 * at the resulting fields.
 */
#include "model/requests.hpp"

#include <gtest/gtest.h>

namespace velmora::llm {
namespace {

using json::Json;

// Returns `ok` or the error message, so accepted and rejected input fit in the same table.
template <class T>
std::string outcome(const char* text) {
    auto decoded = json::decode<T>(Json::parse(text));
    return decoded ? "ok" : decoded.error().message();
}

// As an object, unknown names such as `mode` are ignored and `attachmentIds` may be left out,
// though an explicit null is an error. As an array, the fourth element may be missing, but three
// are required and a fifth is refused.
TEST(RequestDecoders, SendMessageRequest) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"conversationId":"c","content":"","thinkingLevel":"off"})", "ok"},
        {R"({"conversationId":"c","content":"x","thinkingLevel":"off","attachmentIds":["a"],"mode":1})",
         "ok"},
        {R"({"conversationId":"c","content":"x","thinkingLevel":"off","attachmentIds":null})",
         "invalid type: null, expected a sequence"},
        {R"({"conversationId":"c","content":"x","thinkingLevel":"off","attachmentIds":[1]})",
         "invalid type: integer `1`, expected a string"},
        {R"({"conversationId":"c","content":"x"})", "missing field `thinkingLevel`"},
        {R"({"content":"x"})", "missing field `conversationId`"},
        {R"({"conversationId":null,"content":"x","thinkingLevel":"off"})",
         "invalid type: null, expected a string"},
        {R"(["c","x","off"])", "ok"},
        {R"(["c","x","off",["a","b"]])", "ok"},
        {R"(["c","x"])", "invalid length 2, expected struct SendMessageRequest with 4 elements"},
        {R"(["c","x","off",[],5])", "invalid length 5, expected fewer elements in array"},
        {R"("text")", "invalid type: string \"text\", expected struct SendMessageRequest"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(outcome<model::SendMessageRequest>(text), expected) << text;
    }
    auto decoded =
        json::decode<model::SendMessageRequest>(Json::parse(R"(["c","x","off",["a","b"]])"));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(decoded->attachment_ids, (std::vector<std::string>{"a", "b"}));
}

TEST(RequestDecoders, OtherRequests) {
    EXPECT_EQ(outcome<model::RegenerateResponseRequest>(R"(["c","a","off"])"), "ok");
    EXPECT_EQ(outcome<model::RegenerateResponseRequest>(R"(["c","a"])"),
              "invalid length 2, expected struct RegenerateResponseRequest with 3 elements");
    EXPECT_EQ(
        outcome<model::RegenerateResponseRequest>(R"({"conversationId":"c","thinkingLevel":"o"})"),
        "missing field `assistantId`");
    // Both fields are optional by name, so an object without them decodes. The array form still
    // needs two elements, with null standing for an absent one: `[null,null]` passes while `[]`
    // and `["t"]` fail on length.
    EXPECT_EQ(outcome<model::CreateConversationRequest>("{}"), "ok");
    EXPECT_EQ(outcome<model::CreateConversationRequest>("[null,null]"), "ok");
    EXPECT_EQ(outcome<model::CreateConversationRequest>(R"({"title":null,"initialMessage":"hi"})"),
              "ok");
    EXPECT_EQ(outcome<model::CreateConversationRequest>("[]"),
              "invalid length 0, expected struct CreateConversationRequest with 2 elements");
    EXPECT_EQ(outcome<model::CreateConversationRequest>(R"(["t"])"),
              "invalid length 1, expected struct CreateConversationRequest with 2 elements");
    EXPECT_EQ(outcome<model::CreateConversationRequest>(R"({"title":5})"),
              "invalid type: integer `5`, expected a string");
    EXPECT_EQ(outcome<model::StageAttachmentRequest>(R"({"conversationId":"c"})"),
              "missing field `filePath`");
    EXPECT_EQ(outcome<model::StageAttachmentRequest>(R"(["c","/p","x"])"),
              "invalid length 3, expected fewer elements in array");
    // Absent fields must end up without a value, not as empty strings.
    auto empty = json::decode<model::CreateConversationRequest>(Json::parse("{}"));
    EXPECT_FALSE(empty->title.has_value());
    EXPECT_FALSE(empty->initial_message.has_value());
}

}  // namespace
}  // namespace velmora::llm
