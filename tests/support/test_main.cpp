// The test executables' runner. Under CTest (VELMORA_TEST_SKIP_EXIT set, cmake/gtest_suites.cmake)
// a run whose every case skipped ends with that code, which CTest shows as skipped; a skip among
// cases that passed fails the run, since CTest would show it as a pass.
//
// Every test process starts with an empty credential store in memory, so a case without its own
// store never reads or removes a key of the developer's keyring; only the keyring script's run
// (VELMORA_TEST_SECRET_SERVICE, a private keyring) keeps the Secret Service.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/memory_secret_store.hpp"

namespace {

std::vector<std::string> skipped_cases(const testing::UnitTest& unit) {
    std::vector<std::string> names;
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int c = 0; c < suite.total_test_count(); ++c) {
            const testing::TestInfo& info = *suite.GetTestInfo(c);
            if (info.should_run() && info.result()->Skipped()) {
                names.push_back(std::string(suite.name()) + "." + info.name());
            }
        }
    }
    return names;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (std::getenv("VELMORA_TEST_SECRET_SERVICE") == nullptr) {
        velmora::keyring::testing_hook::replace_secret_store(
            std::make_unique<velmora::testing::MemorySecretStore>(
                std::make_shared<velmora::testing::MemorySecretStore::State>()));
    }
    const int failed = RUN_ALL_TESTS();
    const char* skip_exit = std::getenv("VELMORA_TEST_SKIP_EXIT");
    if (failed != 0 || skip_exit == nullptr) return failed;

    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    const int ran = unit.test_to_run_count();
    const int skipped = unit.skipped_test_count();
    if (skipped == 0) return 0;
    if (skipped == ran) return std::atoi(skip_exit);
    std::fprintf(stderr,
                 "%d of %d cases skipped beside cases that passed, which CTest would show as a "
                 "pass; call GTEST_SKIP in the skipping case's own body, so that it is "
                 "registered apart:\n",
                 skipped, ran);
    for (const std::string& name : skipped_cases(unit)) std::fprintf(stderr, "  %s\n", name.c_str());
    return 1;
}
