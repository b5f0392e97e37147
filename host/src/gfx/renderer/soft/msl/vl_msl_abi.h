/* The binary interface between shaders compiled as C++ and the software GPU. A shader
 * library exports one vl_msl_entry per vertex or fragment function, named "vl_entry_"
 * followed by the function's name; the GPU calls the entry's function through it and
 * reads the layout of its inputs and outputs from it. The GPU gives each library its
 * services by setting vl_msl_host_table after loading it. */
#ifndef VL_MSL_ABI_H
#define VL_MSL_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VL_MSL_ABI_VERSION 10u
#define VL_MSL_MAX_BUFFERS 31u
#define VL_MSL_MAX_TEXTURES 31u
#define VL_MSL_MAX_SAMPLERS 16u
#define VL_MSL_MAX_ATTRIBUTES 31u
#define VL_MSL_MAX_LEVELS 16u
#define VL_MSL_QUAD_CALLS 8u

/* What the shader sees of a bound texture: the GPU's texture object, the size of its first
 * level and its number of levels; for a plain texture (2D, channels as stored, held as
 * BGRA8 pixels: a BGRA8 texture, or the decoded copy of a BC one) also each level's texels
 * and the bytes between their rows, which the shader may filter itself (vl_msl_texels.h).
 * plain[0] is null for any other texture. */
typedef struct vl_msl_texture {
  const void* texture;
  uint32_t width;
  uint32_t height;
  uint32_t mip_levels;
  uint32_t plain_pitch[VL_MSL_MAX_LEVELS];
  const uint8_t* plain[VL_MSL_MAX_LEVELS];
} vl_msl_texture;

/* How a sampler reads a plain texture without the GPU. */
enum vl_msl_plain {
  VL_MSL_PLAIN = 1,              /* it can: each coordinate repeats or clamps to the edge */
  VL_MSL_PLAIN_LINEAR = 2,       /* magnification filters linearly, else nearest */
  VL_MSL_PLAIN_CLAMP_S = 4,      /* u clamps to the edge, else repeats */
  VL_MSL_PLAIN_CLAMP_T = 8,      /* v likewise */
  VL_MSL_PLAIN_MIN_LINEAR = 16,  /* minification filters linearly, else nearest */
  VL_MSL_PLAIN_MIP_NEAREST = 32, /* the nearest mip level */
  VL_MSL_PLAIN_MIP_LINEAR = 64   /* the two nearest levels, blended; neither bit: level 0 */
};

/* What the shader sees of a bound sampler: the GPU's sampler object, its VL_MSL_PLAIN_*
 * bits, its level-of-detail clamp and its maximum anisotropy (1: none). */
typedef struct vl_msl_sampler {
  const void* sampler;
  uint32_t plain;
  float lod_min_clamp;
  float lod_max_clamp;
  uint32_t max_anisotropy;
} vl_msl_sampler;

/* The resources of one stage, by binding index. A buffer entry points at the first byte
 * the shader reads (the buffer's memory plus the bound offset). */
typedef struct vl_msl_bindings {
  const void* buffers[VL_MSL_MAX_BUFFERS];
  const vl_msl_texture* textures[VL_MSL_MAX_TEXTURES];
  const vl_msl_sampler* samplers[VL_MSL_MAX_SAMPLERS];
} vl_msl_bindings;

/* One fetched vertex attribute: four floats for the float and normalised formats, four
 * integers for the integer formats. */
typedef union vl_msl_attribute {
  float f[4];
  int32_t i[4];
} vl_msl_attribute;

typedef struct vl_msl_fragment_builtins {
  float position[4]; /* window x, y at the pixel centre, depth, 1 / w */
  uint32_t front_facing;
} vl_msl_fragment_builtins;

enum vl_msl_stage { VL_MSL_STAGE_VERTEX = 1, VL_MSL_STAGE_FRAGMENT = 2 };

enum vl_msl_scalar {
  VL_MSL_SCALAR_FLOAT = 1,
  VL_MSL_SCALAR_INT,
  VL_MSL_SCALAR_UINT,
  VL_MSL_SCALAR_SHORT,
  VL_MSL_SCALAR_USHORT,
  VL_MSL_SCALAR_CHAR,
  VL_MSL_SCALAR_UCHAR,
  VL_MSL_SCALAR_BOOL
};

enum vl_msl_role {
  VL_MSL_ROLE_VARYING = 0,   /* passed from the vertex to the fragment stage */
  VL_MSL_ROLE_ATTRIBUTE = 1, /* a vertex attribute; index = its number */
  VL_MSL_ROLE_POSITION = 2   /* the clip-space (vertex) or window (fragment) position */
};

enum vl_msl_interpolation {
  VL_MSL_PERSPECTIVE = 0,
  VL_MSL_NO_PERSPECTIVE = 1,
  VL_MSL_FLAT = 2
};

/* A member of a stage_in or output struct. name is the member's name, or the text of its
 * user(...) attribute, by which outputs and inputs are matched. */
typedef struct vl_msl_member {
  const char* name;
  uint32_t offset;
  uint8_t scalar;
  uint8_t components;
  uint8_t role;
  uint8_t interpolation;
  uint32_t index;
} vl_msl_member;

enum vl_msl_resource_kind {
  VL_MSL_BUFFER_REFERENCE = 1,
  VL_MSL_BUFFER_POINTER,
  VL_MSL_TEXTURE_2D,
  VL_MSL_TEXTURE_CUBE,
  VL_MSL_TEXTURE_DEPTH_2D,
  VL_MSL_SAMPLER
};

/* A resource parameter. For buffers, size and alignment are those of the type the
 * parameter refers or points to. */
typedef struct vl_msl_resource {
  uint32_t index;
  uint32_t kind;
  uint32_t size;
  uint32_t alignment;
} vl_msl_resource;

enum vl_msl_builtin {
  VL_MSL_BUILTIN_VERTEX_ID = 1,
  VL_MSL_BUILTIN_INSTANCE_ID = 2,
  VL_MSL_BUILTIN_POSITION = 4,
  VL_MSL_BUILTIN_FRONT_FACING = 8
};

/* Shades one vertex: writes the returned value (output_size bytes) to out. */
typedef void (*vl_msl_vertex_function)(const vl_msl_bindings* bindings,
                                       const vl_msl_attribute* attributes, uint32_t vertex_id,
                                       uint32_t instance_id, void* out);
/* Shades one fragment: reads input_size bytes of stage_in (null without one) and writes the
 * colour as four floats (output_size is 16), or nothing for a function that returns no
 * colour (output_size is 0). A discard is reported through the host table. */
typedef void (*vl_msl_fragment_function)(const vl_msl_bindings* bindings, const void* stage_in,
                                         const vl_msl_fragment_builtins* builtins, float* colour);

/* A 2 x 2 quad of fragments for a quad entry point; lane i is at x = i & 1, y = i >> 1.
 * A derivative the lanes take of a value that is, in every lane, consecutive interpolated
 * floats of stage_in is the difference of those floats across the quad, known before any
 * lane runs; runs[n - 1] lists the offsets in stage_in where n such floats start. hints
 * are the entry's own, kept from one quad to the next: for each derivative the function
 * takes, by their order, where in runs it was found last. */
typedef struct vl_msl_quad {
  const uint8_t* stage_in[4]; /* each lane's stage_in; null without one */
  const vl_msl_fragment_builtins* builtins; /* four, one per lane */
  uint32_t live;                            /* the lanes to shade */
  uint32_t run_count[4];
  const uint32_t* runs[4];
  uint32_t hints[VL_MSL_QUAD_CALLS];
} vl_msl_quad;

/* What a quad entry point returns when a derivative was not of interpolated inputs as they
 * are (or the lanes took more than VL_MSL_QUAD_CALLS of them): the colours are then not
 * the quad's, which is to be shaded another way. */
#define VL_MSL_QUAD_UNFORESEEN 0x80000000u
#define VL_MSL_UNREAD_INPUT 0xFFFFFFFFu

/* Shades the live lanes of a quad into colour[lane], running the other lanes of the top
 * row and the left column as helpers where derivatives need them; returns the live lanes
 * that discarded, or VL_MSL_QUAD_UNFORESEEN. A discard is not reported through the host
 * table, nor are derivatives asked of it. */
typedef uint32_t (*vl_msl_quad_function)(const vl_msl_bindings* bindings, vl_msl_quad* quad, float (*colour)[4]);

/* The built-in values of a quad shaded side by side: each component of the position (window
 * x, y at the pixel centre, depth, 1 / w) for the four lanes, and the facing they share. */
typedef struct vl_msl_wide_builtins {
  float position[4][4]; /* component, lane */
  uint32_t front_facing;
} vl_msl_wide_builtins;

/* How an interpolated float varies across a primitive: its value at the primitive's origin
 * and its steps by a pixel across and down. */
typedef struct vl_msl_plane {
  float at, dx, dy;
} vl_msl_plane;

/* Where the lanes of a quad lie in its primitive: each lane's distance in pixels from the
 * primitive's origin across (dx) and down (dy), and the lane's w, by which a perspective-
 * correct float is multiplied. */
typedef struct vl_msl_wide_place {
  float dx[4], dy[4], w[4];
} vl_msl_wide_place;

/* The lanes a wide entry point shades side by side: those of two quads, the first's four
 * lanes then the second's. Each float component of its stage_in holds one float per lane. */
#define VL_MSL_WIDE_LANES 8u
#define VL_MSL_WIDE_COMPONENT_BYTES (4u * VL_MSL_WIDE_LANES)

/* Quads of one primitive whose lanes a wide entry point shades side by side, each float of
 * the fragment function computed for the lanes of two quads at once (the last quad alone
 * where count is odd). The entry makes each quad's stage_in itself, laid out as its
 * wide_inputs say (wide_input_size bytes, every float member as VL_MSL_WIDE_LANES floats a
 * component): a float interpolated across the primitive from its plane,
 * planes[offset / VL_MSL_WIDE_COMPONENT_BYTES] for the float at that offset, at the quad's
 * place (plane.at + plane.dx * dx + plane.dy * dy, times w where perspective-correct, in that
 * order and unfused, lane by lane); the position from the quad's builtins; every other
 * member as it stands in flat, which holds the members taken from the provoking vertex. The
 * colour comes back as four floats of each channel (red, green, blue, alpha). Every lane runs every statement: a quad whose lanes
 * would take different ways through the function (a condition that differs between them) is
 * not shaded so, and is reported as VL_MSL_QUAD_UNFORESEEN, as is the quad shaded beside it. */
typedef struct vl_msl_wide_quads {
  uint32_t count;
  const vl_msl_wide_place* places;      /* count; null without stage_in */
  const vl_msl_plane* planes; /* wide_input_size / VL_MSL_WIDE_COMPONENT_BYTES, rounded up; null without stage_in */
  const uint8_t* flat;        /* wide_input_size bytes; null without stage_in */
  const vl_msl_wide_builtins* builtins; /* count; null when the function reads none, nor its stage_in's position */
  float (*colour)[4][4];                /* count: channel, lane */
  uint32_t* discarded; /* count: the lanes that discarded, or VL_MSL_QUAD_UNFORESEEN */
} vl_msl_wide_quads;

typedef void (*vl_msl_wide_function)(const vl_msl_bindings* bindings, const vl_msl_wide_quads* quads);

typedef struct vl_msl_entry {
  uint32_t abi_version;
  uint32_t stage;
  vl_msl_vertex_function vertex;
  vl_msl_fragment_function fragment;
  uint32_t input_size;
  uint32_t input_count;
  const vl_msl_member* inputs;
  uint32_t output_size;
  uint32_t output_count;
  const vl_msl_member* outputs;
  uint32_t resource_count;
  const vl_msl_resource* resources;
  uint32_t builtins;
  vl_msl_quad_function quad; /* fragment functions */
  /* Fragment functions that can be shaded side by side, else null: the entry point, and
     the size of its stage_in and the offset of each input in it (VL_MSL_UNREAD_INPUT for a
     position the function never reads, for which it needs no builtins). */
  vl_msl_wide_function wide;
  uint32_t wide_input_size;
  const uint32_t* wide_inputs;
} vl_msl_entry;

enum vl_msl_lod {
  VL_MSL_LOD_IMPLICIT = 0, /* from the screen-space derivatives of the coordinate */
  VL_MSL_LOD_LEVEL = 1,    /* lod is the level of detail */
  VL_MSL_LOD_BIAS = 2      /* implicit, plus lod */
};

/* The GPU's services. coord holds u, v (2D) or a direction (cube); out gets four floats.
 * sample_gradient samples at the level of detail that the derivatives ddx and ddy of coord
 * give, plus bias. */
typedef struct vl_msl_host {
  void (*discard_fragment)(void);
  void (*sample)(const vl_msl_texture* texture, const vl_msl_sampler* sampler, const float* coord,
                 uint32_t lod_kind, float lod, float* out);
  void (*read)(const vl_msl_texture* texture, uint32_t x, uint32_t y, uint32_t level, float* out);
  void (*derivatives)(const float* value, uint32_t count, float* ddx, float* ddy);
  void (*sample_gradient)(const vl_msl_texture* texture, const vl_msl_sampler* sampler, const float* coord,
                          float bias, const float* ddx, const float* ddy, float* out);
  /* The calling thread's two slots for what a quad entry point shades, lane by lane in the
     first and side by side in the second: shader objects keep no thread-local data of
     their own. */
  void** (*quad_slot)(void);
  /* A sample of the four lanes of a quad shaded side by side, of a texture or with a
     sampler that is not plain (the shader filters plain ones itself): lane i at coordinate
     (coord[0][i], ..., coord[count - 1][i]), count 2 or 3, its level of detail from the
     coordinate's differences between the lanes (d/dx from the top two, d/dy from the left
     two) and from lod[i] as lod_kind says; the texels out[channel][lane]. */
  void (*sample_lanes)(const vl_msl_texture* texture, const vl_msl_sampler* sampler, const float (*coord)[4],
                       uint32_t count, uint32_t lod_kind, const float* lod, float (*out)[4]);
} vl_msl_host;

#ifdef __cplusplus
}
#endif

#endif
