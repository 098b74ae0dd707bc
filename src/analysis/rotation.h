// Rotating positions on the sphere so that a reference start lies at
// latitude 0, longitude 0 and the reference end on the equator east of it.
#pragma once

#include "core/geodesy.h"

namespace kestrix {

// The reference for start and end (radians): the central angle between them
// and the cosine and sine of the initial great-circle bearing from start to
// end. 0, or -1 when the bearing is undefined: the start at a pole, or the end
// on the start or opposite it.
int rotate_track_reference(const GeoRad& start, const GeoRad& end, double& central_angle,
                           double& cosine, double& sine);

// One point (radians) moved by the rotation of the reference: the rotated
// latitude and longitude (radians, the longitude in -pi..pi).
void rotate_track_point(const GeoRad& start, const GeoRad& point, GeoRad& rotated, double cosine,
                        double sine);

}  // namespace kestrix
