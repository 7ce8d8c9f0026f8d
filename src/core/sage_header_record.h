// The SAGE/IDL header record: the fields of a "Version 0.1" header file.
// Text fields hold a NUL-terminated token of at most their size minus one
// characters; longer tokens are cut when read.
#pragma once

struct SageIdlHeader {
  char lb_type[15] = {};
  char patient_site[60] = {};
  char header_name[60] = {};
  char data_file[60] = {};
  char file_type[15] = {};
  char precision[15] = {};
  char patient_id[60] = {};
  char patient_name[60] = {};
  char time_acquired[15] = {};
  char date_acquired[15] = {};
  char sequence_name[15] = {};
  char display_type[4][15] = {};
  char display_channel[15] = {};
  char dim_domain[4][15] = {};
  char data_type[15] = {};
  char orientation[4][4] = {};
  char patient_age[15] = {};
  char patient_sex[15] = {};
  int n_data_files = 0;
  int data_offset = 0;
  int study_number = 0;
  int series_number = 0;
  int r1 = 0, r2 = 0;
  int n_user_fields = 0;
  int dim_number[4] = {};
  int n_points[4] = {};
  float release = 0, tr = 0, te = 0, ti = 0, tm = 0, tg = 0;
  float global_phase[2] = {};
  float lb_amount[2] = {};
  float width[4] = {};
  float zero_time[4] = {};
  float zero_freq[4] = {};
  float slice_location[4] = {};
  float slice_thickness[4] = {};
  float time_phase[4] = {};
  float freq_phase[4] = {};
  float center_frequency = 0;
  float ppm_offset = 0;
};
