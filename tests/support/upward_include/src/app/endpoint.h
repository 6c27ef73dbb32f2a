#pragma once

namespace Fixture {
struct Endpoint {};
}  // namespace Fixture
