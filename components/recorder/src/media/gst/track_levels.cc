// Level readings by track index, handed on under the tracks' identifiers.
#include "recorder/media/gst/track_levels.h"

namespace ovist_recorder::media::gst {

LevelCallback track_level_callback(std::vector<std::string> ids, levels::LevelsPublisher publisher) {
  return [ids = std::move(ids), publisher = std::move(publisher)](std::size_t track, float peak_db, float rms_db) {
    if (track < ids.size()) publisher.publish(ids[track], peak_db, rms_db);
  };
}

}  // namespace ovist_recorder::media::gst
