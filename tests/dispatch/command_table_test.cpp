#include "dispatch/command_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime.hpp"
#include "dispatch/dispatch.hpp"
#include "support/dispatch_harness.hpp"

namespace velmora::dispatch {
namespace {

using command::Runs;
using nlohmann::json;

TEST(CommandTable, JoinedSlicesGiveEachNameOnce) {
    auto index = index_commands(command_slices());
    ASSERT_TRUE(index.has_value()) << index.error();
    std::set<std::string_view> names;
    for (const auto& entry : command_table()) {
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
        ASSERT_TRUE(index->contains(entry.name)) << entry.name;
        EXPECT_EQ(index->at(entry.name)->invoke, entry.invoke) << entry.name;
    }
    EXPECT_EQ(index->size(), command_table().size());

    std::ostringstream err;
    EXPECT_TRUE(command_table_ready(command_slices(), err));
    EXPECT_EQ(err.str(), "");
}

// The lanes as the committed manifest names them: the table's own rows, pinned there
// (manifest_test.cpp holds the file to the table), so a row that changes lane shows in its diff.
json committed_manifest() {
    std::ifstream in(std::filesystem::path(VELMORA_SOURCE_DIR) /
                     "tests/dispatch/golden/command-manifest.json");
    return json::parse(in);
}

using Lane = core::Runtime::Lane;

// The pool each lane's commands run on; sync ones run on the dispatching thread, of no pool.
Lane pool_of(const std::string& lane) {
    if (lane == "sync") return Lane::none;
    if (lane == "async") return Lane::workers;
    if (lane == "held") return Lane::held;
    if (lane == "ordered") return Lane::serial;
    ADD_FAILURE() << "no such lane: " << lane;
    return Lane::background;
}

std::string lane_text(Lane lane) {
    switch (lane) {
        case Lane::none:
            return "no pool";
        case Lane::workers:
            return "workers";
        case Lane::held:
            return "held";
        case Lane::background:
            return "background";
        case Lane::serial:
            return "serial";
    }
    return "?";
}

// Where and when one command answered.
struct Answered {
    bool before_return = false;
    Lane lane = Lane::none;
    std::thread::id thread;
    int order = -1;
};

// A command answered on its lane's pool; a sync one on the dispatching thread, before it returned.
void expect_on_its_lane(const std::string& name, const std::string& lane, const Answered& got) {
    EXPECT_EQ(lane_text(got.lane), lane_text(pool_of(lane))) << name << " (" << lane << ")";
    if (lane == "sync") {
        EXPECT_TRUE(got.before_return) << name;
    }
    EXPECT_EQ(got.thread == std::this_thread::get_id(), lane == "sync") << name;
}

// Dispatches every row of the manifest with empty arguments and notes where each one answered.
class LaneRecorder {
  public:
    explicit LaneRecorder(testing::DispatchHarness& h) : m_h(h) {}
    // Nothing may answer into a recorder that is gone.
    ~LaneRecorder() { m_h.runtime.wait_idle(); }
    LaneRecorder(const LaneRecorder&) = delete;
    LaneRecorder& operator=(const LaneRecorder&) = delete;

    void dispatch_all(const json& manifest) {
        for (const auto& row : manifest) {
            const std::string name = row.at("name");
            auto returned = std::make_shared<std::atomic<bool>>(false);
            host::Call call{name, json::object(), [this, name, returned](host::Answer) {
                                std::lock_guard lock(m_mutex);
                                m_answered[name] = {!*returned, core::Runtime::current_lane(),
                                                    std::this_thread::get_id(), m_count++};
                                m_changed.notify_all();
                            }};
            ASSERT_TRUE(dispatch_command(call, m_h.context())) << name;
            *returned = true;
        }
    }

    std::optional<Answered> answered(const std::string& name) {
        std::lock_guard lock(m_mutex);
        auto it = m_answered.find(name);
        if (it == m_answered.end()) return std::nullopt;
        return it->second;
    }

    // Waits, with a generous deadline, until every named command answered.
    bool wait_for(const std::vector<std::string>& names) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] {
            for (const auto& name : names) {
                if (!m_answered.contains(name)) return false;
            }
            return true;
        });
    }

  private:
    testing::DispatchHarness& m_h;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, Answered> m_answered;
    int m_count = 0;
};

// sync: answered before the dispatcher returns, on its thread; async, held, ordered: each on a
// worker of its own pool, after the dispatcher returned.
TEST(CommandTable, EachLaneRunsItsCommandsOnItsThread) {
    const json manifest = committed_manifest();
    testing::DispatchHarness h;
    LaneRecorder recorder(h);
    recorder.dispatch_all(manifest);
    h.runtime.wait_idle();
    for (const auto& row : manifest) {
        const std::string name = row.at("name");
        const std::string lane = row.at("lane");
        const auto got = recorder.answered(name);
        ASSERT_TRUE(got.has_value()) << name;
        expect_on_its_lane(name, lane, *got);
    }
}

// While an ordered command waits (a keyring prompt), the commands that read no state answer at
// once, every other one waits behind it and then runs on its own lane's thread, and the ordered
// ones answer in the order they were called. Whatever the lane's timing, a sync command runs on
// the dispatching thread.
TEST(CommandTable, BehindAWaitingOrderedCommandOnlyStatelessOnesAnswer) {
    const json manifest = committed_manifest();
    testing::DispatchHarness h;
    LaneRecorder recorder(h);
    // Holds the lane as a keyring prompt would; opened at the latest when the case ends.
    auto gate = std::make_shared<std::promise<void>>();
    h.runtime.spawn_serial([opened = gate->get_future().share()] { opened.wait(); });
    struct Release {
        std::shared_ptr<std::promise<void>> gate;
        ~Release() {
            if (gate) gate->set_value();
        }
    } release{gate};

    recorder.dispatch_all(manifest);
    std::vector<std::string> stateless, ordered;
    for (const auto& row : manifest) {
        if (row.at("stateless").get<bool>()) stateless.push_back(row.at("name"));
        if (row.at("lane") == "ordered") ordered.push_back(row.at("name"));
    }
    ASSERT_TRUE(recorder.wait_for(stateless)) << "a stateless command waited for the lane";
    for (const auto& row : manifest) {
        const std::string name = row.at("name");
        EXPECT_EQ(recorder.answered(name).has_value(), row.at("stateless").get<bool>())
            << name << ": while the ordered lane is held";
    }

    release.gate->set_value();
    release.gate = nullptr;
    h.runtime.wait_idle();
    int last_ordered = -1;
    for (const auto& row : manifest) {
        const std::string name = row.at("name");
        const std::string lane = row.at("lane");
        const auto got = recorder.answered(name);
        ASSERT_TRUE(got.has_value()) << name;
        expect_on_its_lane(name, lane, *got);
        if (lane == "ordered") {
            EXPECT_GT(got->order, last_ordered) << name << " answered ahead of an earlier call";
            last_ordered = got->order;
        }
    }
}

// A sync command answers ahead of ordered commands queued before it, so it must read nothing a
// command writes; and a row that claims to read no state takes no state argument.
TEST(CommandTable, RowsThatSkipTheOrderedLaneReadNoState) {
    for (const auto& row : committed_manifest()) {
        const std::string name = row.at("name");
        const bool stateless = row.at("stateless").get<bool>();
        if (row.at("lane") == "sync") {
            EXPECT_TRUE(stateless) << name << " runs sync but reads state";
        }
        if (!stateless) continue;
        for (const auto& arg : row.at("args")) {
            EXPECT_NE(arg.value("kind", ""), "state")
                << name << " is stateless but takes the state";
        }
    }
}

// Each row's mode is pinned by the golden manifest (manifest_test.cpp). Here: with empty arguments
// and no managed state, every row answers exactly once, whether decoding stops it or not.
TEST(CommandTable, EveryRowAnswersExactlyOnceToEmptyArguments) {
    testing::DispatchHarness h;
    for (const auto& entry : command_table()) {
        auto answers = std::make_shared<std::atomic<int>>(0);
        host::Call call{std::string(entry.name), json::object(),
                        [answers](host::Answer) { ++*answers; }};
        ASSERT_TRUE(dispatch_command(call, h.context())) << entry.name;
        h.runtime.wait_idle();
        EXPECT_EQ(*answers, 1) << entry.name;
    }
}

Result<std::string> answer_first() {
    return std::string("first");
}
Result<std::string> answer_second() {
    return std::string("second");
}

const command::CommandEntry first_slice[] = {
    VELMORA_COMMAND("probe_a", Runs::sync, answer_first),
    VELMORA_COMMAND("probe_b", Runs::async, answer_first),
};
const command::CommandEntry clashing_slice[] = {
    VELMORA_COMMAND("probe_c", Runs::sync, answer_second),
    VELMORA_COMMAND("probe_b", Runs::sync, answer_second),
};
const command::CommandEntry distinct_slice[] = {
    VELMORA_COMMAND("probe_c", Runs::sync, answer_second),
};
const command::CommandEntry self_clashing_slice[] = {
    VELMORA_COMMAND("probe_d", Runs::sync, answer_first),
    VELMORA_COMMAND("probe_d", Runs::async, answer_second),
};

TEST(CommandTable, ANameListedTwiceStopsStartUp) {
    struct Case {
        const char* label;
        std::vector<CommandSlice> slices;
        std::string error;  // empty: the slices join
    };
    const Case cases[] = {
        {"two slices give one name",
         {first_slice, clashing_slice},
         "the command `probe_b` is listed twice"},
        {"one slice gives a name twice",
         {self_clashing_slice},
         "the command `probe_d` is listed twice"},
        {"distinct names", {first_slice, distinct_slice}, ""},
    };
    for (const auto& c : cases) {
        auto index = index_commands(c.slices);
        std::ostringstream err;
        const bool ready = command_table_ready(c.slices, err);
        if (c.error.empty()) {
            ASSERT_TRUE(index.has_value()) << c.label << ": " << index.error();
            EXPECT_EQ(index->size(), 3u) << c.label;
            EXPECT_TRUE(ready) << c.label;
            EXPECT_EQ(err.str(), "") << c.label;
        } else {
            ASSERT_FALSE(index.has_value()) << c.label;
            EXPECT_EQ(index.error().message(), c.error) << c.label;
            EXPECT_FALSE(ready) << c.label;
            EXPECT_EQ(err.str(), "error while running Velmora: " + c.error + "\n") << c.label;
        }
    }
}

}  // namespace
}  // namespace velmora::dispatch
