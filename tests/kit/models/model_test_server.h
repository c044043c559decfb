#pragma once

#include "support/https_server_fixture.h"

namespace quillora::test {

// The HTTPS server the model tests share, started on first use and stopped after the last test.
HttpsServerFixture& modelServer();

}  // namespace quillora::test
