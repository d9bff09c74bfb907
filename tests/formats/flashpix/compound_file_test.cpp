#include <gtest/gtest.h>
#include "formats/flashpix/compound_file.h"
TEST(CompoundFile, Placeholder) {}
