// The sample rate a library shares between its instances, and the values derived from it.
#pragma once

namespace zq {

// Every instance's Startup writes the rate it was given (CurrentSampleRate) with Write, which forms
// each derived value again at once, so the last instance to start sets them for the whole library.
// Each value keeps the precision and the order of operations its users rely on. They are read only
// in the host's audio thread, like Startup itself, so no lock is taken.
class SampleRateValues {
 public:
  constexpr SampleRateValues() { Write(44100.0f); }  // what the kit reports until the host sets a rate

  constexpr void Write(float rate) {
    rate_ = rate;
    per_centisecond_ = rate * 0.01f;
    times_ten_ = rate * 10.0f;
    per_millisecond_ = static_cast<float>(static_cast<double>(rate) * 0.001);
    per_minute_ = static_cast<double>(rate) * 60.0;
    gate_rate_factor_ = rate * 0.06f;
    pitch_scale_ = 13.75 / static_cast<double>(rate);
    khz_factor_ = static_cast<float>(1.0 / (static_cast<double>(rate) * 0.0001));
    hz_factor_ = static_cast<float>(1.0 / (static_cast<double>(rate) * 0.1));
  }

  // The rate as the host gave it, in samples per second.
  float rate() const { return rate_; }
  // Samples per hundredth of a second: rate x 0.01 in float (441.0 at 44100 Hz).
  float per_centisecond() const { return per_centisecond_; }
  // rate x 10.0 in float: samples per unit of a seconds input, whose 1.0 stands for 10 V (10 s).
  float times_ten() const { return times_ten_; }
  // Samples per millisecond: rate x 0.001 in double, rounded once to float (44.0999985 at 44100 Hz).
  float per_millisecond() const { return per_millisecond_; }
  // Samples per minute, in double: rate x 60.0 (2646000.0 at 44100 Hz).
  double per_minute() const { return per_minute_; }
  // The sequencer's gateRateFactor: rate x 0.06 in float, a hundredth of the samples per beat of a
  // tempo input of 1.0 (10 BPM); 2646.0 at 44100 Hz.
  float gate_rate_factor() const { return gate_rate_factor_; }
  // The oscillator's pitch scale: 13.75 Hz (pitch 0) in cycles per sample, in double.
  double pitch_scale() const { return pitch_scale_; }
  // The oscillator's phase increments of a pitch input of 1.0 in its "Khz" mode (10 kHz) and its
  // "Hz" mode (10 Hz): 1 / (rate x 0.0001) and 1 / (rate x 0.1), formed in double, rounded to float.
  float khz_factor() const { return khz_factor_; }
  float hz_factor() const { return hz_factor_; }

 private:
  float rate_ = 0.0f;
  float per_centisecond_ = 0.0f;
  float times_ten_ = 0.0f;
  float per_millisecond_ = 0.0f;
  double per_minute_ = 0.0;
  float gate_rate_factor_ = 0.0f;
  double pitch_scale_ = 0.0;
  float khz_factor_ = 0.0f;
  float hz_factor_ = 0.0f;
};

// The library's one copy. Each deliverable is a library of its own (and its symbols are hidden),
// so libraries never share it.
inline SampleRateValues& ProcessSampleRate() {
  static SampleRateValues values;
  return values;
}

}  // namespace zq
