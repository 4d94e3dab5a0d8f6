#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <typeinfo>

#include "core/exceptions.h"
#include "core/strings.h"

namespace sessiontest {

// The text Run gives warnings, errors and authentication failures of the bring-up.
inline std::string ClusterPrefixed(const std::string& text) {
  return LoadString(IDS_CLUSTER_FAILED) + ": " + LoadString(IDS_CLUSTER_EXPLANATION) + " " + text;
}

// Checks that `raised` holds exactly an E (not a subclass or sibling) with this text and flag.
template <typename E>
void ExpectRaised(const std::exception_ptr& raised, const std::string& text, bool close) {
  ASSERT_TRUE(raised) << "nothing was raised";
  try {
    std::rethrow_exception(raised);
  } catch (const Exception& e) {
    EXPECT_EQ(typeid(e), typeid(E)) << "raised " << typeid(e).name() << ": " << e.Text();
    EXPECT_EQ(e.Text(), text);
    EXPECT_EQ(e.CloseFlag(), close);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "raised a foreign exception: " << e.what();
  }
}

}  // namespace sessiontest
