start_pattern
number_of_lines 2
parameters
name line_type area frequency gauss_width zero_phase lorentz_width
ch3 lorentz 3 817.8864 0 2.0000
ch2 lorentz 2 927.0416 0 2.0000
end_of_pattern
