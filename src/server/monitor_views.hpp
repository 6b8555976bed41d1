// Template values for the monitoring pages: apps and instances shaped for
// the logic-less templates (colours, links and labels decided here).
#pragma once

#include <mstch/mstch.hpp>
#include <vector>

#include "vyrstate/instances.hpp"

namespace server {

// The rows of the apps table, with a stack header before the first member
// of each stack.
mstch::array appRows(const std::vector<vyrstate::App>& apps);

// Text colour class for an app's health dot.
const char* healthColour(const std::string& health);

}  // namespace server
