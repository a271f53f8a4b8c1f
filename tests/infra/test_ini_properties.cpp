// Texts kept in ini_regressions/ (findings of the configuration parser fuzz target, each kept
// when it was mended, and hand-made texts at the parser's edges): the model of every one must
// be well formed (tests/infra/ini_properties.h).
#include "tests/infra/ini_properties.h"
#include "tests/support/kept_inputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(IniFileProperties, KeptInputsGiveWellFormedModels) {
    testsupport::expectEveryKeptInputHolds(testsupport::besideSource(__FILE__, "ini_regressions"),
                                           iniproperties::check);
}

}  // namespace
