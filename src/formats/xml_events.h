// The event loop the KML and GPX readers share: every element event of the
// walk, an empty-element tag given as its open and its close.
#pragma once

#include <string>

#include "core/xml.h"

namespace kestrix {

// Feeds every event of the walk to `on`. Depths are those after each event,
// an empty element counted as open between its two events. Returns 0 at the
// well-formed end, the first non-zero answer of `on`, or -1 on a structure error (the message in
// `error`).
template <class On>
int xml_walk_events(XmlElementWalk& walk, std::string& error, On on) {
  for (;;) {
    XmlEvent event;
    if (walk.next(event, error) != 0) return -1;
    if (event.kind == XmlEvent::kEnd) return 0;
    if (event.kind == XmlEvent::kOpen && event.empty_element) ++event.depth;  // as if open
    int r = on(event);
    if (r != 0) return r;
    if (event.kind == XmlEvent::kOpen && event.empty_element) {
      XmlEvent close;
      close.kind = XmlEvent::kClose;
      close.name = event.name;
      close.depth = event.depth - 1;
      r = on(close);
      if (r != 0) return r;
    }
  }
}

}  // namespace kestrix
