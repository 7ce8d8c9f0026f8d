// The summary's quantification and covariance: the concentrations, sums,
// ratios and pH of the run with every constant and factor used and where
// each came from, and the covariance and correlation of the free
// parameters with their names. Schema: docs/quantification.md.
#pragma once

#include <nlohmann/json.hpp>

#include "core/fit_state.h"

// The "quantification" object, or null (with the reason in *why) when the
// run was not quantified.
nlohmann::ordered_json quantification_json(const FitState& st, std::string* why);

// The "covariance" object, or null (with the reason in *why) when the
// bounds gave no covariance.
nlohmann::ordered_json covariance_json(const FitState& st, std::string* why);

// Name of covariance row r: "NAME area", "NAME frequency", ... or the label
// of a baseline coefficient or phi_1.
std::string covariance_name(const FitState& st, std::size_t r);
