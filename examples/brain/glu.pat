start_pattern
number_of_lines 4
parameters
name line_type area frequency gauss_width zero_phase lorentz_width
h2 lorentz 1 906.2208 0 2.0000
h3a lorentz 1 696.5344 0 2.0000
h3b lorentz 1 706.1440 0 2.0000
h4 lorentz 2 733.7408 0 2.0000
end_of_pattern
