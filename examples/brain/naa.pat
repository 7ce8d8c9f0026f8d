start_pattern
number_of_lines 5
parameters
name line_type area frequency gauss_width zero_phase lorentz_width
ch3 lorentz 3 692.3456 0 2.0000
ch2a lorentz 0.5 751.2352 0 2.0000
ch2b lorentz 0.5 755.6704 0 2.0000
ch2c lorentz 0.5 774.2736 0 2.0000
ch2d lorentz 0.5 779.2016 0 2.0000
end_of_pattern
