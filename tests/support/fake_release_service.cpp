/*
 * Answers an updater's release checks and package downloads from a local fake HTTP server. The
 * constructor points the release feed at that server; after that, each offer method sets the reply
 * for one current version's feed path, while the serve and hold methods all set the reply for the
 * single package path. The two halves meet in the release document, whose url leads to the package
 * path unless the caller gives another.
 */
#include "support/fake_release_service.hpp"

#include <nlohmann/json.hpp>

namespace velmora::testing {

namespace {

// The double-brace fields stay unfilled in the address. feed_path spells out the same path with
// linux and x86_64 in place, so the two must change together: a check from 1.2.0 is answered at
// /releases/linux/x86_64/1.2.0.
constexpr const char* feed_template = "/releases/{{target}}/{{arch}}/{{current_version}}";

FakeReply package_reply(std::string bytes) {
    FakeReply reply = FakeReply::json(std::move(bytes));
    reply.content_type = "application/octet-stream";
    return reply;
}

}  // namespace

// m_feed is built from m_server's address, so m_server must stay declared first in the class.
// Destruction then runs in reverse, ending the redirection before the server goes.
FakeReleaseService::FakeReleaseService()
    : m_feed(host::hosted::Service::release_feed, m_server.base_url() + feed_template) {}

std::string FakeReleaseService::endpoint() const {
    return m_server.base_url() + feed_template;
}

std::string FakeReleaseService::feed_path(const std::string& current_version) {
    return "/releases/linux/x86_64/" + current_version;
}

void FakeReleaseService::offer_nothing(const std::string& current_version) {
    m_server.on("GET", feed_path(current_version), FakeReply::json("", 204));
}

void FakeReleaseService::offer(const std::string& current_version, const std::string& document) {
    m_server.on("GET", feed_path(current_version), FakeReply::json(document));
}

void FakeReleaseService::offer_status(const std::string& current_version, int status) {
    m_server.on("GET", feed_path(current_version), FakeReply::json("{}", status));
}

std::string FakeReleaseService::release_document(const std::string& version,
                                                 const std::string& signature,
                                                 const std::string& notes,
                                                 const std::string& pub_date,
                                                 const std::string& url) const {
    const nlohmann::ordered_json document{{"version", version},
                                          {"notes", notes},
                                          {"pub_date", pub_date},
                                          {"url", url.empty() ? package_url() : url},
                                          {"signature", signature}};
    return document.dump();
}

void FakeReleaseService::serve_package(std::string bytes) {
    m_server.on("GET", package_path, package_reply(std::move(bytes)));
}

void FakeReleaseService::serve_package_of_size(std::size_t size) {
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape.
    FakeReply reply = FakeReply::huge("\x7f" "ELF", size);
    reply.content_type = "application/octet-stream";
    m_server.on("GET", package_path, std::move(reply));
}

void FakeReleaseService::serve_package_cut_short(std::string bytes, std::size_t sent) {
    FakeReply reply = package_reply(std::move(bytes));
    reply.fault = FakeReply::Fault::truncated_body;
    reply.truncate_at = sent;
    m_server.on("GET", package_path, std::move(reply));
}

std::shared_ptr<ReplyGate> FakeReleaseService::hold_package(std::string bytes) {
    FakeReply reply = package_reply(std::move(bytes));
    reply.gate = std::make_shared<ReplyGate>();
    // The gate is copied out before the reply is moved away, so the test and the reply share one
    // object.
    auto gate = reply.gate;
    m_server.on("GET", package_path, std::move(reply));
    return gate;
}

}  // namespace velmora::testing
