// The write request and its answer, as the program and the writer tool pass them.
#include "outside/ipoddb/write_request.h"

#include <gtest/gtest.h>

namespace {

using namespace ipoddb;

const std::string kStamp = "122350130:bb7dfc67822f78fd83aaf783c7c3bceb";

// Each kind comes back as it went, a list holding any byte (line ends, NULs, the request's
// own words) included; no request cut anywhere short of its end is taken for one, and none
// with a byte more.
TEST(WriteRequest, ComesBackWholeAndNoCutOfItIsARequest) {
    const WriteRequest requests[] = {
        {WriteRequest::Kind::Edits, kStamp, std::string("mellowin edits 1\nwhole 0\n\0x", 27)},
        {WriteRequest::Kind::WholeFile, kStamp, {}},
    };
    for (const WriteRequest& r : requests) {
        const std::string text = formatWriteRequest(r);
        EXPECT_EQ(text, formatWriteRequestHead(r.database) + formatWriteRequestBody(r));
        const auto back = parseWriteRequest(text);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->kind, r.kind);
        EXPECT_EQ(back->database, r.database);
        EXPECT_EQ(back->editList, r.editList);
        for (std::size_t n = 1; n < text.size(); ++n)
            EXPECT_THROW(parseWriteRequest(text.substr(0, n)), WriteRequestError) << "cut at " << n;
        EXPECT_THROW(parseWriteRequest(text + "\n"), WriteRequestError);
    }
    // No byte at all is no request: the tool run by hand.
    EXPECT_FALSE(parseWriteRequest(""));
    EXPECT_LE(formatWriteRequestHead(kStamp).size(), kWriteRequestHeadMost);
}

// The answer is read as it comes: a line still being written counts for nothing, a reason
// keeps to its line, and an answer of another version is no answer.
TEST(WriteAnswer, IsReadLineByLineAsItComes) {
    const std::string replacing = formatReplacingNote(kStamp);
    const std::string outcome =
        formatOutcome(WriteAnswer::Outcome::DatabaseChanged, {}, "changed\nby another program");
    const std::string all =
        std::string(kWriteAnswerHead) + replacing + std::string(kBytesOutNote) + outcome;

    WriteAnswer a = parseWriteAnswer(all);
    EXPECT_EQ(a.outcome, WriteAnswer::Outcome::DatabaseChanged);
    EXPECT_EQ(a.reason, "changed by another program");
    EXPECT_EQ(a.stamp, "");
    EXPECT_EQ(a.replacing, kStamp);
    EXPECT_TRUE(a.bytesOut);
    EXPECT_FALSE(a.written());

    a = parseWriteAnswer(all.substr(0, all.size() - 1));
    EXPECT_FALSE(a.outcome);
    EXPECT_EQ(a.replacing, kStamp);
    a = parseWriteAnswer(std::string(kWriteAnswerHead) + replacing.substr(0, replacing.size() - 1));
    EXPECT_EQ(a.replacing, "");

    a = parseWriteAnswer(std::string(kWriteAnswerHead) +
                         formatOutcome(WriteAnswer::Outcome::WrittenRulesNotKept, kStamp, {}));
    EXPECT_TRUE(a.written());
    EXPECT_EQ(a.stamp, kStamp);

    EXPECT_FALSE(parseWriteAnswer("mellowin-write-answer 2\n" + outcome).outcome);
    EXPECT_FALSE(parseWriteAnswer(outcome).outcome);
}

}  // namespace
