// Covariance of a least-squares estimate from its Jacobian, for bounds that
// count every fitted coefficient (lines, patterns, baseline, phi_1). Pure
// kernel: it never prints.
#pragma once

#include <vector>

// Data rows J (rows x cols, row-major) with noise variance sigma2 per row,
// and optional penalty rows P (prows x cols, row-major; null when prows is
// 0). With H = J^T J + P^T P the covariance of the penalised estimate is
// sigma2 H^-1 J^T J H^-1; without penalty rows it is the inverse of the
// Fisher matrix, sigma2 (J^T J)^-1. cov receives cols x cols, row-major.
// Returns false when H is not positive definite (a parameter the data and
// the penalty do not determine).
bool lsq_covariance(const double* J, int rows, const double* P, int prows, int cols,
                    double sigma2, std::vector<double>& cov);

// In-place Cholesky factor (lower triangle) of the n x n row-major matrix a;
// false when a pivot is not positive.
bool cholesky(std::vector<double>& a, int n);
// Inverse of the matrix whose Cholesky factor is l, into inv (n x n).
void cholesky_inverse(const std::vector<double>& l, int n, std::vector<double>& inv);
