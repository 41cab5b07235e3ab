/*
 * Builds lines that follow geodesics on the WGS 84 ellipsoid. GeodesicLegs makes one line per
 * bearing and fills each vertex with a separate GeodesicDestination call from the same origin, at
 * an equal fraction of the full distance. The functions share no state, so calls may come in any
 * order.
 */
#include "geometry/geodesic.h"

#include <algorithm>
#include <cmath>

namespace geometry {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadians = kPi / 180.0;
// WGS 84.
constexpr double kA = 6378137.0;
constexpr double kF = 1.0 / 298.257223563;
// Semi-minor axis, derived from the semi-major axis and the flattening.
constexpr double kB = kA * (1.0 - kF);

}  // namespace

LonLat GeodesicDestination(LonLat from, double bearing, double metres) {
  const double alpha1 = bearing * kRadians;
  const double sinAlpha1 = std::sin(alpha1), cosAlpha1 = std::cos(alpha1);
  // Reduced latitude U1 and the arc sigma1 from the equator to the start along the geodesic, both
  // on the auxiliary sphere.
  const double tanU1 = (1.0 - kF) * std::tan(from.lat * kRadians);
  const double cosU1 = 1.0 / std::sqrt(1.0 + tanU1 * tanU1), sinU1 = tanU1 * cosU1;
  const double sigma1 = std::atan2(tanU1, cosAlpha1);
  const double sinAlpha = cosU1 * sinAlpha1;
  const double cosSqAlpha = 1.0 - sinAlpha * sinAlpha;
  // Vincenty's series coefficients A and B depend only on the azimuth at the equator, so they stay
  // fixed while sigma is iterated.
  const double uSq = cosSqAlpha * (kA * kA - kB * kB) / (kB * kB);
  const double bigA = 1.0 + uSq / 16384.0 * (4096.0 + uSq * (-768.0 + uSq * (320.0 - 175.0 * uSq)));
  const double bigB = uSq / 1024.0 * (256.0 + uSq * (-128.0 + uSq * (74.0 - 47.0 * uSq)));

  // First guess: the arc length with the series correction left out.
  double sigma = metres / (kB * bigA);
  double cos2SigmaM = 0, sinSigma = 0, cosSigma = 1;
  // Converges in a handful of steps for any distance short of antipodal;
  // the bound keeps a degenerate input from looping.
  for (int i = 0; i < 100; ++i) {
    cos2SigmaM = std::cos(2.0 * sigma1 + sigma);
    sinSigma = std::sin(sigma);
    cosSigma = std::cos(sigma);
    const double deltaSigma =
        bigB * sinSigma *
        (cos2SigmaM + bigB / 4.0 *
                          (cosSigma * (-1.0 + 2.0 * cos2SigmaM * cos2SigmaM) -
                           bigB / 6.0 * cos2SigmaM * (-3.0 + 4.0 * sinSigma * sinSigma) *
                               (-3.0 + 4.0 * cos2SigmaM * cos2SigmaM)));
    const double next = metres / (kB * bigA) + deltaSigma;
    // The test is taken before sigma is replaced, so the loop always keeps the newest value.
    const bool settled = std::fabs(next - sigma) < 1e-12;
    sigma = next;
    if (settled) break;
  }
  // The loop's trigonometry was computed for the previous sigma, so it is recomputed for the final
  // one.
  cos2SigmaM = std::cos(2.0 * sigma1 + sigma);
  sinSigma = std::sin(sigma);
  cosSigma = std::cos(sigma);

  const double tmp = sinU1 * sinSigma - cosU1 * cosSigma * cosAlpha1;
  const double lat2 = std::atan2(sinU1 * cosSigma + cosU1 * sinSigma * cosAlpha1,
                                 (1.0 - kF) * std::sqrt(sinAlpha * sinAlpha + tmp * tmp));
  const double lambda =
      std::atan2(sinSigma * sinAlpha1, cosU1 * cosSigma - sinU1 * sinSigma * cosAlpha1);
  const double c = kF / 16.0 * cosSqAlpha * (4.0 + kF * (4.0 - 3.0 * cosSqAlpha));
  const double l =
      lambda - (1.0 - c) * kF * sinAlpha *
                   (sigma + c * sinSigma *
                                (cos2SigmaM + c * cosSigma * (-1.0 + 2.0 * cos2SigmaM * cos2SigmaM)));
  return {from.lon + l / kRadians, lat2 / kRadians};
}

GeomColl GeodesicLegs(LonLat from, const std::vector<double>& bearings, double metres) {
  if (bearings.empty() || !std::isfinite(metres) || metres < 0) return GeomColl();
  GeomColl legs = NewGeomColl();
  legs->DeclaredType = GAIA_MULTILINESTRING;
  // A vertex a mile, and no more than a light's longest range needs.
  const double miles = std::min(metres / kMetresPerNauticalMile, 64.0);
  const int segments = std::max(1, static_cast<int>(std::ceil(miles)));
  for (double bearing : bearings) {
    gaiaLinestringPtr line = gaiaAddLinestringToGeomColl(legs.get(), segments + 1);
    gaiaSetPoint(line->Coords, 0, from.lon, from.lat);
    for (int i = 1; i <= segments; ++i) {
      // Each vertex is computed from the origin, so errors do not add up along the line. When i
      // equals segments, the distance is exactly metres.
      const LonLat p = GeodesicDestination(from, bearing, metres * i / segments);
      gaiaSetPoint(line->Coords, i, p.lon, p.lat);
    }
  }
  return legs;
}

}  // namespace geometry
