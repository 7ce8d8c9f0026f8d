// Linear combinations of fitted areas with their bounds from the full
// covariance of the areas: a sum of anti-correlated members gets a bound
// smaller than the members' bounds added. Pure functions.
#pragma once

#include <vector>

// g . a
double combination(const std::vector<double>& g, const std::vector<double>& a);
// g^T C g for the n x n row-major covariance C (n = g.size()).
double combination_variance(const std::vector<double>& g, const std::vector<double>& cov);
// The ratio (u . a) / (v . a) and its standard deviation by first-order
// propagation through the covariance. NaN when v . a is 0.
struct Ratio {
  double value = 0, sd = 0;
};
Ratio combination_ratio(const std::vector<double>& u, const std::vector<double>& v, const std::vector<double>& a,
                        const std::vector<double>& cov);
// Correlation matrix of a covariance matrix (n x n, row-major); entries of
// a parameter of variance 0 or less are NaN.
std::vector<double> correlation_of(const std::vector<double>& cov, int n);
