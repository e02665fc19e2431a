// Loads the plugin and prints its two values: status 0 when both are
// finite and the broadened peak is still a peak below its height.
#include <cmath>
#include <cstdio>

extern "C" double plugin_broadened_peak();
extern "C" double plugin_exchange();

int main() {
  const double peak = plugin_broadened_peak(), x = plugin_exchange();
  std::printf("peak %.6f exchange %.6f\n", peak, x);
  return std::isfinite(peak) && peak > 0 && peak < 1 && std::isfinite(x) ? 0 : 1;
}
