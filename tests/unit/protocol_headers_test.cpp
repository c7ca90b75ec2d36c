// Headers operations and SetError, the error answer every failure path of the plugins goes through.
#include <gtest/gtest.h>

#include "base/io.h"
#include "common/exception/exception.h"
#include "common/protocol/model.h"

namespace {

TEST(Headers, GetAndSetFollowTheirContract) {
    protocol::Headers h;
    EXPECT_EQ(h.GetKeyValue("Absent"), "");
    EXPECT_EQ(h.GetKeyValues("Absent"), nullptr);

    // A key with an empty list is present, yet GetKeyValue gives "" just as for an absent key.
    // Only GetKeyValues tells them apart: null for absent, a pointer to an empty list here.
    h.SetKeyValues("Empty", {});
    EXPECT_EQ(h.GetKeyValue("Empty"), "");
    ASSERT_NE(h.GetKeyValues("Empty"), nullptr);
    EXPECT_TRUE(h.GetKeyValues("Empty")->empty());

    h.AddKeyValue("Accept", "a");
    h.AddKeyValue("Accept", "b");
    EXPECT_EQ(h.GetKeyValue("Accept"), "a");
    EXPECT_EQ(*h.GetKeyValues("Accept"), (std::vector<std::string>{"a", "b"}));

    // Adding appends in order and GetKeyValue reads the first entry, while setting replaces the
    // whole list: "a", "b" becomes just "c".
    h.SetKeyValue("Accept", "c");
    EXPECT_EQ(*h.GetKeyValues("Accept"), std::vector<std::string>{"c"});
    h.SetKeyValues("Accept", {"d", "e"});
    EXPECT_EQ(*h.GetKeyValues("Accept"), (std::vector<std::string>{"d", "e"}));

    // Keys match exactly: no case folding in the record itself.
    EXPECT_EQ(h.GetKeyValue("accept"), "");
    EXPECT_FALSE(h.Has("ACCEPT"));
    h.Erase("Accept");
    EXPECT_FALSE(h.Has("Accept"));
}

// Fails after handing out its bytes, like a pipe that breaks mid-way.
class brokenReader final : public common::Reader {
public:
    explicit brokenReader(std::string data) : data_(std::move(data)) {}
    common::Result<size_t> Read(std::span<char> buf) override {
        // Data goes first and the failure comes on the read after it. With "abcd" and a large
        // buffer, the first read gives 4 bytes and the second fails.
        if (data_.empty()) return common::Fail("read failed");
        size_t n = std::min(buf.size(), data_.size());
        std::copy_n(data_.begin(), n, buf.begin());
        data_.erase(0, n);
        return n;
    }

private:
    std::string data_;
};

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A missing or
// unreadable body is recorded as a failure and gives an empty text, so the calling test can go on.
std::string bodyOf(protocol::Response& r) {
    EXPECT_TRUE(r.Body);
    if (!r.Body) return {};
    auto all = common::ReadAll(*r.Body);
    EXPECT_TRUE(all);
    return all ? *all : std::string();
}

TEST(SetError, MakesAnErrorAnswerAndKeepsOtherHeaders) {
    // A null body adds nothing, while an empty one still adds the heading line. A body that breaks
    // keeps what was read before the failure: the four bytes "abcd" encode to "YWJjZA==", padded
    // because four is not a multiple of three.
    struct Case {
        const char* name;
        std::shared_ptr<common::Reader> body;
        std::string wantBody;
    } cases[] = {
        {"no old body", nullptr, "ErrTaskInputIsBlank"},
        {"old body abc", std::make_shared<common::StringReader>("abc"),
         "ErrTaskInputIsBlank\nContent (Base64 Encoded):\nYWJj"},
        {"empty old body", std::make_shared<common::StringReader>(""),
         "ErrTaskInputIsBlank\nContent (Base64 Encoded):\n"},
        {"old body breaks after four bytes", std::make_shared<brokenReader>("abcd"),
         "ErrTaskInputIsBlank\nContent (Base64 Encoded):\nYWJjZA=="},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        protocol::Response r;
        // Two old codes are seeded to show that SetError replaces the list and does not append to
        // it.
        r.Headers.SetKeyValues("Halvex-Plugin-Error-Code", {"old", "older"});
        r.Headers.SetKeyValue("Content-Type", "text/json");
        r.Headers.SetKeyValue("Halvex-Plugin-Broker-Path", "/filesystem");
        r.TransactionID = "tx-1";
        r.Body = c.body;

        // The old body has to be read before the new one takes its place, since its bytes end up
        // in the new text.
        r.SetError(404, common::Error("ErrTaskInputIsBlank"));

        EXPECT_EQ(r.Status, 404);
        EXPECT_EQ(*r.Headers.GetKeyValues("Halvex-Plugin-Error-Code"), std::vector<std::string>{"ErrTaskInputIsBlank"});
        EXPECT_EQ(*r.Headers.GetKeyValues("Content-Type"), std::vector<std::string>{"text/plain"});
        EXPECT_EQ(r.Headers.GetKeyValue("Halvex-Plugin-Broker-Path"), "/filesystem");
        EXPECT_EQ(r.TransactionID, "tx-1");
        EXPECT_EQ(bodyOf(r), c.wantBody);
    }
}

TEST(SetError, AnExceptionGivesItsCodeAndDetailedText) {
    // A plain error puts the same text in the header and the body. An exception splits them: its
    // code alone goes into the header, and the detailed form, as PlusV formats it, into the body.
    common::Error e = exception::New("ErrFileSystemLogMsgListener", common::Error("EOF"));
    protocol::Response r;
    r.SetError(500, e);
    EXPECT_EQ(r.Headers.GetKeyValue("Halvex-Plugin-Error-Code"), "ErrFileSystemLogMsgListener");
    EXPECT_EQ(bodyOf(r), e.Format(common::Verb::PlusV));
}

}  // namespace
