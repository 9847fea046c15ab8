#pragma once
// A bounded wait for a call that might never answer (a FIFO's open waiting for a writer, a read
// of a device that never ends). The call runs on a thread of its own; when it has not answered
// within the limit, the test fails and the test program ends at once: a call stuck in the kernel
// cannot be taken back, and waiting for it (or for the objects it uses) would hang the suite.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <type_traits>

namespace kelvoran::testing {

template <class Call>
std::invoke_result_t<Call> answer_within(std::chrono::seconds limit, const char* what, Call call) {
  using Answer = std::invoke_result_t<Call>;
  auto promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answer = promise->get_future();
  std::thread runner([promise, &call] { promise->set_value(call()); });
  if (answer.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "FAILED: %s gave no answer within %lld s\n", what, static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  runner.join();
  return answer.get();
}

}  // namespace kelvoran::testing
