// Scratch storage of the model and the objective, owned by the fit state so
// that an evaluation allocates nothing.
#pragma once

#include <vector>

struct ModelWorkspace {
  std::vector<double> eval_vec;  // the full-length vector func() builds
};
