// A retriever over a coding store and a vector store in a fresh root, embedding
// through a scriptable fake client.
#ifndef VEXIL_TESTS_VEXIL_CODING_LUMBRAKE_TEST_UTIL_H_
#define VEXIL_TESTS_VEXIL_CODING_LUMBRAKE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <memory>

#include "support/fake_embedding_client.h"
#include "support/test_support.h"
#include "vexil_coding/belvish.h"
#include "vexil_coding/lumbrake.h"
#include "vexil_coding/tavrel.h"

namespace vexil_coding {

class LumbrakeFixture : public ::testing::Test {
 protected:
  test_support::TempDir dir_;
  std::shared_ptr<test_support::FakeEmbeddingClient> client_ =
      std::make_shared<test_support::FakeEmbeddingClient>();
  CodingContextStore store_{(dir_ / "root").string()};
  Belvish vectors_{(dir_ / "root").string(), client_};
  Lumbrake retriever_{store_, vectors_};
};

}  // namespace vexil_coding

#endif  // VEXIL_TESTS_VEXIL_CODING_LUMBRAKE_TEST_UTIL_H_
