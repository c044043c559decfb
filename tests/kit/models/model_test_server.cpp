#include "kit/models/model_test_server.h"

#include <gtest/gtest.h>

#include <memory>

namespace quillora::test {

namespace {

std::unique_ptr<HttpsServerFixture>& instance() {
    static std::unique_ptr<HttpsServerFixture> server;
    return server;
}

class StopServer : public ::testing::Environment {
public:
    void TearDown() override { instance().reset(); }
};

[[maybe_unused]] const auto* registered = ::testing::AddGlobalTestEnvironment(new StopServer);

}  // namespace

HttpsServerFixture& modelServer() {
    auto& server = instance();
    if (!server)
        server = std::make_unique<HttpsServerFixture>(QStringLiteral(QUILLORA_TEST_DATA "/https_file_server.py"));
    return *server;
}

}  // namespace quillora::test
