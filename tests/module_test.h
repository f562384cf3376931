// Test helpers: loading built deliverables and test modules through the test host.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "host/test_host.h"

namespace zqtest {

// A built deliverable by name (ZQ_MODULE_DIR).
inline std::unique_ptr<zqhost::Library> LoadDeliverable(const std::string& name) {
  auto library = std::make_unique<zqhost::Library>(zqhost::Library::ModulePath(name));
  EXPECT_TRUE(library->ok()) << library->error();
  return library;
}

// A module the tests build for themselves (ZQ_TEST_MODULE_DIR).
inline std::unique_ptr<zqhost::Library> LoadTestModule(const std::string& name) {
  const char* dir = std::getenv("ZQ_TEST_MODULE_DIR");
  std::string base = dir != nullptr ? dir : "test_modules";
#if defined(_WIN32)
  auto library = std::make_unique<zqhost::Library>(base + "/" + name + ".dll");
#else
  auto library = std::make_unique<zqhost::Library>(base + "/" + name + ".so");
#endif
  EXPECT_TRUE(library->ok()) << library->error();
  return library;
}

inline std::string SourcePath(const std::string& relative) {
  const char* dir = std::getenv("ZQ_SOURCE_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/" + relative;
}

}  // namespace zqtest
