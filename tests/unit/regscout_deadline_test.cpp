// The registry command's work deadline: a registry whose reads stop answering (a hive on a share whose
// server has gone) costs the request neither its answer nor the keys read before it.
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/logging/dummyLogger.h"
#include "regscout/handler/command.h"
#include "regscout/model/registry_mock.h"

namespace {

using namespace regscout;

// The mock's registry, except that the key "Stuck" never gives its values and the key "Dead" never says
// whether it exists, until the test lets them go.
class stallingRegistry final : public model::RegistryFetcher {
public:
    model::FetchResult FetchKVs(const model::RegEntry& entry, bool is64) override {
        if (entry.Key == "Stuck") hold();
        return model::RegMock->FetchKVs(entry, is64);
    }
    bool Is64BitWindows() override { return true; }
    bool IsKeyExists(const model::RegEntry& entry, bool is64) override {
        if (entry.Key == "Stuck") return true;
        if (entry.Key == "Dead") hold();
        return model::RegMock->IsKeyExists(entry, is64);
    }
    void Release() {
        std::lock_guard lock(mu_);
        released_ = true;
        cv_.notify_all();
    }

private:
    void hold() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return released_; });
    }
    std::mutex mu_;
    std::condition_variable cv_;
    bool released_ = false;
};

std::string withoutTimes(nlohmann::json doc) {
    for (auto& record : doc) record.erase("timestamp");
    return doc.dump();
}

TEST(RegistryDeadline, KeysThatDoNotAnswerGetTheError) {
    auto registry = std::make_shared<stallingRegistry>();
    handler::RegFetcher = registry;
    model::RegistryPluginConfig cfg;
    cfg.PluginPath.Command = "/registry/keyValue";
    cfg.AgentPath.Data = "/registry/data";
    cfg.WorkTimeout = "1s";
    auto command = handler::newCommand(&cfg);
    protocol::Request req;
    req.Path = "/registry/keyValue";
    req.Body = std::make_shared<common::StringReader>(
        R"([{"root":"HKEY_LOCAL_MACHINE","key":"SOFTWARE/Missing","values":["Version"]},)"
        R"({"root":"HKEY_LOCAL_MACHINE","key":"Stuck","values":["a"]},)"
        R"({"root":"HKEY_LOCAL_MACHINE","key":"Dead"}])");
    auto got = command->Handle(req);
    registry->Release();  // the work, left behind, ends; it keeps the registry while it runs
    handler::RegFetcher.reset();
    ASSERT_FALSE(got.error) << got.error.Message();
    auto doc = nlohmann::json::parse(common::ReadAll(*got.response->Body).value());
    ASSERT_EQ(doc.size(), 3u);
    EXPECT_EQ(withoutTimes(doc),
              R"([{"exist":false,"path":"HKEY_LOCAL_MACHINE\\SOFTWARE/Missing","values":[{"exist":false,"name":"Version"}]},)"
              R"({"error":"no answer from the registry within 1s: HKEY_LOCAL_MACHINE\\Stuck","exist":true,"path":"HKEY_LOCAL_MACHINE\\Stuck"},)"
              R"({"error":"not looked at: no answer from the registry within 1s: HKEY_LOCAL_MACHINE\\Stuck","exist":false,"path":"HKEY_LOCAL_MACHINE\\Dead"}])");
    // Every record carries the answer's one time stamp.
    EXPECT_EQ(doc[0]["timestamp"], doc[2]["timestamp"]);
}

}  // namespace
