// The mathematical and physical constants of the system, in one place.
// The physical ones are not today's best values but the ones the results
// are defined with: the printed digits depend on their bits, so they stay
// as they are. The same goes for pi in single precision, where a formula
// is defined with it.
#pragma once

#include <numbers>

namespace numerics {

inline constexpr double kPi = std::numbers::pi;          // 3.141592653589793
inline constexpr double kHalfPi = std::numbers::pi / 2;  // 1.5707963267948966 (halving is exact)
inline constexpr double kPiSingle = double(static_cast<float>(std::numbers::pi));         // 3.1415927410125732
inline constexpr double kTwoPiSingle = double(static_cast<float>(2 * std::numbers::pi));  // 6.2831854820251465

inline constexpr double kHartreeEV = 27.211396;                 // the Hartree energy, eV
inline constexpr double kBohrAngstrom = 0.529177249;            // the Bohr radius, Angstrom
inline constexpr double kFineStructure = 0.0072973530764497375;  // the fine-structure constant

}  // namespace numerics
