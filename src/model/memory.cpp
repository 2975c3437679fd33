/*
 * Turns long-term memory records into ordered JSON through the generic json::encode, which works
 * from the json_fields tables in the header, so a new member or a renamed key is handled there and
 * these bodies stay as they are.
 */
#include "model/memory.hpp"

namespace velmora::model {

json::OrderedJson to_json(const MemoryEpisode& record) {
    return json::encode(record);
}
json::OrderedJson to_json(const SemanticFact& record) {
    return json::encode(record);
}
json::OrderedJson to_json(const ProceduralPreference& record) {
    return json::encode(record);
}
json::OrderedJson to_json(const RelationshipEvent& record) {
    return json::encode(record);
}
json::OrderedJson to_json(const RelationshipState& record) {
    return json::encode(record);
}
json::OrderedJson to_json(const FullMemoryStats& record) {
    return json::encode(record);
}
json::OrderedJson to_json(const MemoryBrowserData& record) {
    return json::encode(record);
}

}  // namespace velmora::model
