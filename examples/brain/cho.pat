start_pattern
number_of_lines 3
parameters
name line_type area frequency gauss_width zero_phase lorentz_width
nme3 lorentz 9 837.3520 0 2.0000
nch2 lorentz 2 877.0224 0 2.0000
och2 lorentz 2 944.4128 0 2.0000
end_of_pattern
