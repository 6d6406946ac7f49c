// Windowing and transforms shared by every measurement of the analyser: the
// 7-term Blackman-Harris window, an owned FFTW real transform, one windowed
// stretch with its zero-padded power spectrum, and the conversions between
// bin power and the sine-equivalent level in dBFS.
#pragma once

#include <fftw3.h>

#include <cstdint>
#include <vector>

namespace analysis_detail {

constexpr double Pi = 3.14159265358979323846;
// The 7-term window's main lobe reaches its first zero 7 bins from the peak.
constexpr int LobeBins = 8;
// Longest stretch transformed at once; longer segments are measured on their
// middle part, which is already far more than the accuracy needs.
constexpr std::int64_t MaxTransformed = std::int64_t{1} << 21;
constexpr double SilentDb = -400.0;
// Shortest stretch with a spectrum: four main lobes.
constexpr std::int64_t MinSpectrumFrames = 4 * LobeBins;

// Window of n points, symmetric (both ends near zero).
std::vector<double> Bh7Window(std::int64_t n);

// Smallest 2^a 3^b 5^c 7^d not below n: sizes FFTW transforms quickly.
std::int64_t SmoothSize(std::int64_t n);

// Sine-equivalent level of a bin power under a window of sum `gain`, with
// 0 dBFS a sine of peak `fullScale` words, and back.
double PowerToDbfs(double power, double gain, double fullScale);
double DbfsToPower(double dbfs, double gain, double fullScale);

// A real-to-complex transform of a fixed length with its own aligned buffers
// and plan, all freed with it. Planning is not thread-safe in FFTW: make one
// on one thread at a time.
class RealFft {
 public:
  explicit RealFft(std::int64_t points);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  std::int64_t Length() const { return length; }
  double* Input() { return in; }
  // Transforms the input and answers |Y[k]|^2 for k = 0..length/2.
  void PowerSpectrum(std::vector<double>& power);

 private:
  std::int64_t length;
  double* in;
  fftw_complex* out;
  fftw_plan plan;
};

// One stretch, mean removed and windowed, with its zero-padded power spectrum.
struct WindowedStretch {
  std::int64_t count = 0;   // samples
  std::int64_t length = 0;  // transform length
  double rate = 0.0;
  double fullScale = 0.0;        // peak of a 0 dBFS sine, in words
  double gain = 0.0;             // sum of the window
  double windowPower = 0.0;      // sum of the squared window
  std::vector<double> weighted;  // window * (x - mean)
  std::vector<double> power;     // |Y[k]|^2 for k = 0..length/2
  std::int64_t firstBin = 0;     // usable padded bins, away from DC and Nyquist
  std::int64_t lastBin = 0;
  double noisePower = 0.0;  // mean noise power per padded bin
};

// A stretch shorter than MinSpectrumFrames gives an empty spectrum.
WindowedStretch MakeWindowed(const float* x, std::int64_t count, double rate, double fullScale);

}  // namespace analysis_detail
