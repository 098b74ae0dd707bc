// Airspace outlines as closed polylines: every arc and circle becomes chords
// whose largest distance from the true curve is the segment error
// (CtrSegError, metres). The vertices lie on the curve itself, placed on the
// ellipsoid (geodesic distance and azimuth from the centre), so a polyline
// is as good far from a projection's central meridian as near it.
//
// Also the unique 17-character upload names of the Brauniger/Flytec upload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/airspace.h"
#include "core/records.h"

namespace kestrix {

// Consecutive vertices closer than this are one vertex.
inline constexpr double kPolylineMinimumStep = 10;  // metres

// "C", two letters for the airspace, three for the vertex. The first letter
// of each group does not wrap (index 676 and above gives characters beyond 'Z').
std::string ctr_vertex_name(int airspace_index, int vertex_index);

// The vertices of a circle: N = int(sqrt(radius / error) x 2.22 + 0.5), at
// least 8 chords, starting due east of the centre and running
// counterclockwise, the first vertex repeated at the end. Names use
// `airspace_index`; every vertex has `time` and kind WAYPOINT_POINT.
WaypointArray ctr_circle_polyline(double latitude, double longitude, double radius_m,
                                  int airspace_index, uint32_t segment_error, uint32_t time);

// The closed outline of an airspace, or nullopt when it has no elements or
// gives fewer than two vertices. A circle (or a DA from 0 to 360) as first
// element is the whole outline. `segment_error` below 1 counts as 1.
std::optional<WaypointArray> ctr_polyline(const AirspaceRecord& airspace, int airspace_index,
                                          uint32_t segment_error, uint32_t time);

// The polyline as a track log: point i at `start_time` + 5 s x i, the first
// one starting a segment, altitudes 0.
TrackLog ctr_polyline_track(const WaypointArray& vertices, uint32_t start_time);

// Makes the polyline the current track log (GUI thread only; workers post
// it): the track and its companions are replaced without a question, the
// signature, times-UTC, saved, pressure-altitude and protocol words cleared.
void ctr_install_as_track(const WaypointArray& vertices, uint32_t start_time);

// The polyline with the segment error of the settings, installed as the
// current track (GUI thread only). 0 / -1 as ctr_polyline.
int ctr_to_polyline(const AirspaceRecord& airspace, int airspace_index, WaypointArray& out);

// A position in tenths of an arc-second, rounded (x 36000 + 0.5, truncated),
// and its hemisphere letter.
int64_t ctr_lat_to_tenth_seconds(double latitude, char& hemisphere);
int64_t ctr_lon_to_tenth_seconds(double longitude, char& hemisphere);

// Upload names over the selected airspaces in list order: each the name cut
// or blank-padded to 17 characters, made unique by a counter written over its
// last characters. Returns the indices of the selected airspaces in upload
// order, or nullopt when one of them has more than 100 elements (the names
// given so far stay).
inline constexpr size_t kUploadMaxElements = 100;
std::optional<std::vector<size_t>> ctr_check_upload_names(AirspaceArray& airspaces);

}  // namespace kestrix
