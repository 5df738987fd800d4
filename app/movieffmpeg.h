#ifndef NORV_MOVIEFFMPEG_H
#define NORV_MOVIEFFMPEG_H

#include "app/movie.h"

// A writer of MP4 (H.264) or WebM (VP9) movies through an ffmpeg program
// found on PATH; null with the reason (no ffmpeg, a place that cannot be
// written, ffmpeg not starting).
std::unique_ptr<MovieWriter> openFfmpegWriter(MovieFormat format, const MovieOptions &options, int w, int h,
                                              QString &error);

#endif
