start_pattern
number_of_lines 4
parameters
name line_type area frequency gauss_width zero_phase lorentz_width
h5 lorentz 1 848.0704 0 2.0000
h13 lorentz 2 878.8704 0 2.0000
h46 lorentz 2 890.2048 0 2.0000
h2 lorentz 1 944.5360 0 2.0000
end_of_pattern
