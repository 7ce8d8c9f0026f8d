start_pattern
number_of_lines 2
parameters
name      line_type  area       frequency  gauss_width  zero_phase  lorentz_width
cr_ch3    voigt      3.000E+00  4.000E+02  6.000E+00    0.0E+00     3.000E+00
cr_ch2    voigt      2.000E+00  6.400E+02  6.000E+00    0.0E+00     3.000E+00
end_of_pattern
