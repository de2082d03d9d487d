#pragma once
// How a test program ends for CTest. GoogleTest ends a run whose every case skipped with 0,
// which CTest shows as passed; such a run ends with kSkippedExitCode instead, which
// mlw_add_test names as the tests' skip code. A run where any case passed or failed ends as
// GoogleTest ends it: a skip never hides a case that ran.
#include <gtest/gtest.h>

namespace testing_support {

inline constexpr int kSkippedExitCode = 77;

inline int outcome(int runResult) {
    const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
    if (runResult == 0 && run.skipped_test_count() > 0 && run.successful_test_count() == 0 &&
        run.failed_test_count() == 0 && !run.ad_hoc_test_result().Failed())
        return kSkippedExitCode;
    return runResult;
}

}  // namespace testing_support
