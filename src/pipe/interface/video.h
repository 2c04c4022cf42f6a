// Templates of video objects. No driver makes any: they exist so that the wrappers can forward and print them.
#pragma once

#include "pipe/interface/enums.h"

namespace brelind {

struct pipe_context;

// Values start at 1, so a zeroed profile names none of these. PIPE_VIDEO_PROFILE_MAX is one past
// the last, 27 as the list stands, so a table indexed by profile needs that many entries and
// leaves entry 0 unused.
enum pipe_video_profile : uint8_t {
  PIPE_VIDEO_PROFILE_MPEG1 = 1,
  PIPE_VIDEO_PROFILE_MPEG2_SIMPLE,
  PIPE_VIDEO_PROFILE_MPEG2_MAIN,
  PIPE_VIDEO_PROFILE_MPEG4_SIMPLE,
  PIPE_VIDEO_PROFILE_MPEG4_ADVANCED_SIMPLE,
  PIPE_VIDEO_PROFILE_VC1_SIMPLE,
  PIPE_VIDEO_PROFILE_VC1_MAIN,
  PIPE_VIDEO_PROFILE_VC1_ADVANCED,
  PIPE_VIDEO_PROFILE_MPEG4_AVC_BASELINE,
  PIPE_VIDEO_PROFILE_MPEG4_AVC_CONSTRAINED_BASELINE,
  PIPE_VIDEO_PROFILE_MPEG4_AVC_MAIN,
  PIPE_VIDEO_PROFILE_MPEG4_AVC_EXTENDED,
  PIPE_VIDEO_PROFILE_MPEG4_AVC_HIGH,
  PIPE_VIDEO_PROFILE_MPEG4_AVC_HIGH10,
  PIPE_VIDEO_PROFILE_MPEG4_AVC_HIGH422,
  PIPE_VIDEO_PROFILE_MPEG4_AVC_HIGH444,
  PIPE_VIDEO_PROFILE_HEVC_MAIN,
  PIPE_VIDEO_PROFILE_HEVC_MAIN_10,
  PIPE_VIDEO_PROFILE_HEVC_MAIN_STILL,
  PIPE_VIDEO_PROFILE_HEVC_MAIN_12,
  PIPE_VIDEO_PROFILE_HEVC_MAIN_444,
  PIPE_VIDEO_PROFILE_JPEG_BASELINE,
  PIPE_VIDEO_PROFILE_VP9_PROFILE0,
  PIPE_VIDEO_PROFILE_VP9_PROFILE2,
  PIPE_VIDEO_PROFILE_AV1_MAIN,
  PIPE_VIDEO_PROFILE_AV1_PROFILE2,
  PIPE_VIDEO_PROFILE_MAX,
};

enum pipe_video_entrypoint : uint8_t {
  PIPE_VIDEO_ENTRYPOINT_BITSTREAM = 1,
  PIPE_VIDEO_ENTRYPOINT_IDCT,
  PIPE_VIDEO_ENTRYPOINT_MC,
  PIPE_VIDEO_ENTRYPOINT_ENCODE,
  PIPE_VIDEO_ENTRYPOINT_PROCESSING,
};

// Apart from the default, each value is a bit of its own, so a rotation and a flip can be held
// together: 90 degrees with a horizontal flip is 1 | 8 = 9. The 4 for 270 degrees has to be
// written out, since the next value in sequence, 3, would read as 90 and 180 degrees together.
enum pipe_video_vpp_orientation : uint8_t {
  PIPE_VIDEO_VPP_ORIENTATION_DEFAULT,
  PIPE_VIDEO_VPP_ROTATION_90,
  PIPE_VIDEO_VPP_ROTATION_180,
  PIPE_VIDEO_VPP_ROTATION_270 = 4,
  PIPE_VIDEO_VPP_FLIP_HORIZONTAL = 8,
  PIPE_VIDEO_VPP_FLIP_VERTICAL = 16,
};

enum pipe_video_vpp_blend_mode : uint8_t {
  PIPE_VIDEO_VPP_BLEND_MODE_NONE,
  PIPE_VIDEO_VPP_BLEND_MODE_GLOBAL_ALPHA,
};

struct pipe_video_buffer;

// What every codec's picture description begins with.
struct pipe_picture_desc {
  // A receiver of a pipe_picture_desc pointer has only these two fields to tell which larger
  // description it begins, as there is no virtual function and no size.
  pipe_video_profile profile;
  pipe_video_entrypoint entrypoint;
};

// A post-processing step of the processing entry point.
struct pipe_vpp_desc {
  pipe_video_vpp_orientation orientation;
  pipe_video_vpp_blend_mode blend_mode;
  float global_alpha;
};

// The operations are plain function pointers without defaults, so whoever makes a codec sets them
// all or starts from a zeroed struct.
struct pipe_video_codec {
  pipe_context* context;
  pipe_video_profile profile;
  unsigned level;
  pipe_video_entrypoint entrypoint;
  unsigned chroma_format;
  unsigned width, height;
  unsigned max_references;
  bool expect_chunked_decode;

  void (*destroy)(pipe_video_codec* codec);
  void (*begin_frame)(pipe_video_codec* codec, pipe_video_buffer* target, pipe_picture_desc* picture);
  // Both return 0 on success.
  int (*process_frame)(pipe_video_codec* codec, pipe_video_buffer* source, const pipe_vpp_desc* process_properties);
  int (*end_frame)(pipe_video_codec* codec, pipe_video_buffer* target, pipe_picture_desc* picture);
  void (*flush)(pipe_video_codec* codec);
};

// Carries no reference count, so its holders must agree on who calls destroy.
struct pipe_video_buffer {
  pipe_context* context;
  pipe_format buffer_format;
  unsigned width, height;
  bool interlaced;
  uint32_t bind;
  void (*destroy)(pipe_video_buffer* buffer);
};

}  // namespace brelind
