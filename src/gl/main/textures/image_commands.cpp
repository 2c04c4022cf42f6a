// The entry points that specify and update texture images. They differ only in how the texture is named,
// and in the number of dimensions.

#include "gl/main/textures/image_commands.h"

#include "gl/glapi/commands.h"

namespace brelind {

// glTexImage

template <validation V>
void glTexImage1D(GLenum target, GLint level, GLint internal_format, GLsizei width, GLint border, GLenum format,
                  GLenum type, const void* pixels) {
  // The 1D form fills the unused height and depth with 1 and not 0, so a width of 64 becomes the
  // size {64, 1, 1} and the product of the three is still the number of texels. The cast is needed
  // because this signature takes internal_format as a GLint while image_request holds a GLenum,
  // and brace initialisation refuses that narrowing.
  tex_image(bound_texture(target, __func__, V), {1, level, GLenum(internal_format), {width, 1, 1}, border},
            {format, type, pixels});
}
// The 2 in the request counts the size arguments of the command, not the axes of a picture. A
// GL_TEXTURE_1D_ARRAY comes through here with its layer count in height, and a cube map is defined
// one face at a time with the face as target. A target can therefore be judged only together with
// this count.
template <validation V>
void glTexImage2D(GLenum target, GLint level, GLint internal_format, GLsizei width, GLsizei height, GLint border,
                  GLenum format, GLenum type, const void* pixels) {
  // V goes to the lookup alone. tex_image gets no validation argument of its own, so whatever it
  // needs to know about the mode has to come with the result of bound_texture.
  tex_image(bound_texture(target, __func__, V), {2, level, GLenum(internal_format), {width, height, 1}, border},
            {format, type, pixels});
}
template <validation V>
void glTexImage3D(GLenum target, GLint level, GLint internal_format, GLsizei width, GLsizei height, GLsizei depth,
                  GLint border, GLenum format, GLenum type, const void* pixels) {
  // For array targets depth is a number of layers, and for a cube map array it counts single
  // faces: a depth of 12 means two cubes. It is passed on as given, without division by six.
  tex_image(bound_texture(target, __func__, V), {3, level, GLenum(internal_format), {width, height, depth}, border},
            {format, type, pixels});
}

// The EXT forms are plain functions and not templates, so they have no V to hand over. They take
// both a texture name and a target, and ext_texture needs the two in that order. GLuint and GLenum
// are the same underlying type, so swapping them would still compile.
void glTextureImage1DEXT(GLuint texture, GLenum target, GLint level, GLint internal_format, GLsizei width, GLint border,
                         GLenum format, GLenum type, const void* pixels) {
  tex_image(ext_texture(texture, target, __func__), {1, level, GLenum(internal_format), {width, 1, 1}, border},
            {format, type, pixels});
}
void glTextureImage2DEXT(GLuint texture, GLenum target, GLint level, GLint internal_format, GLsizei width,
                         GLsizei height, GLint border, GLenum format, GLenum type, const void* pixels) {
  // __func__ has to be written in the entry point itself. Moved into a shared helper, it would
  // yield the name of that helper, and errors would no longer name the command that the
  // application called.
  tex_image(ext_texture(texture, target, __func__), {2, level, GLenum(internal_format), {width, height, 1}, border},
            {format, type, pixels});
}
void glTextureImage3DEXT(GLuint texture, GLenum target, GLint level, GLint internal_format, GLsizei width,
                         GLsizei height, GLsizei depth, GLint border, GLenum format, GLenum type, const void* pixels) {
  // The pixels pointer is only carried along. It may be null, or a byte offset when a pixel unpack
  // buffer is bound, so nothing at this level may read through it.
  tex_image(ext_texture(texture, target, __func__), {3, level, GLenum(internal_format), {width, height, depth}, border},
            {format, type, pixels});
}

// The texunit of the MultiTex forms is the enum and not an index: the fourth unit arrives as
// GL_TEXTURE0 + 3, and it goes to unit_texture without any subtraction. The command addresses that
// unit directly, so the application need not change its active unit first.
void glMultiTexImage1DEXT(GLenum texunit, GLenum target, GLint level, GLint internal_format, GLsizei width,
                          GLint border, GLenum format, GLenum type, const void* pixels) {
  // The final true is passed by the MultiTex forms that define an image from client data, plain or
  // compressed. The sub-image and copy forms leave it out and get the default lookup, so it must
  // not be dropped when one form is copied from another.
  tex_image(unit_texture(texunit, target, __func__, true), {1, level, GLenum(internal_format), {width, 1, 1}, border},
            {format, type, pixels});
}
void glMultiTexImage2DEXT(GLenum texunit, GLenum target, GLint level, GLint internal_format, GLsizei width,
                          GLsizei height, GLint border, GLenum format, GLenum type, const void* pixels) {
  tex_image(unit_texture(texunit, target, __func__, true),
            {2, level, GLenum(internal_format), {width, height, 1}, border}, {format, type, pixels});
}
void glMultiTexImage3DEXT(GLenum texunit, GLenum target, GLint level, GLint internal_format, GLsizei width,
                          GLsizei height, GLsizei depth, GLint border, GLenum format, GLenum type, const void* pixels) {
  // The requests are filled by position: dims, level, internal format, size, border. Level and
  // border are both GLint, and format and type in the last braces are both GLenum, so an exchange
  // within either pair compiles without complaint. A new field in image_request must go at the
  // end, or these lists need changing.
  tex_image(unit_texture(texunit, target, __func__, true),
            {3, level, GLenum(internal_format), {width, height, depth}, border}, {format, type, pixels});
}

// glTexSubImage

template <validation V>
void glTexSubImage1D(GLenum target, GLint level, GLint xoffset, GLsizei width, GLenum format, GLenum type,
                     const void* pixels) {
  // An offset and a width make the region: xoffset 8 and width 16 cover texels 8 to 23. The
  // request has no internal format or border, because those belong to the image that already
  // exists at this level.
  tex_sub_image(bound_texture(target, __func__, V), {1, level, box_1d(xoffset, width)}, {format, type, pixels});
}
template <validation V>
void glTexSubImage2D(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height,
                     GLenum format, GLenum type, const void* pixels) {
  // Offsets are signed and are handed on exactly as the application gave them. Nothing is clamped
  // here, so a region that leaves the image reaches the checks with its original numbers.
  tex_sub_image(bound_texture(target, __func__, V), {2, level, box_2d(xoffset, yoffset, width, height)},
                {format, type, pixels});
}
template <validation V>
void glTexSubImage3D(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint zoffset, GLsizei width,
                     GLsizei height, GLsizei depth, GLenum format, GLenum type, const void* pixels) {
  // box_3d takes the three offsets first and then the three sizes. All six are plain ints to the
  // compiler, so only the order keeps a zoffset from being read as a width.
  tex_sub_image(bound_texture(target, __func__, V), {3, level, box_3d(xoffset, yoffset, zoffset, width, height, depth)},
                {format, type, pixels});
}

// These forms name the texture directly and have no target argument. What the dimension count is
// compared with must come from the texture object, where the bound forms get it from the caller.
template <validation V>
void glTextureSubImage1D(GLuint texture, GLint level, GLint xoffset, GLsizei width, GLenum format, GLenum type,
                         const void* pixels) {
  tex_sub_image(named_texture(texture, __func__, V), {1, level, box_1d(xoffset, width)}, {format, type, pixels});
}
template <validation V>
void glTextureSubImage2D(GLuint texture, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height,
                         GLenum format, GLenum type, const void* pixels) {
  tex_sub_image(named_texture(texture, __func__, V), {2, level, box_2d(xoffset, yoffset, width, height)},
                {format, type, pixels});
}
template <validation V>
void glTextureSubImage3D(GLuint texture, GLint level, GLint xoffset, GLint yoffset, GLint zoffset, GLsizei width,
                         GLsizei height, GLsizei depth, GLenum format, GLenum type, const void* pixels) {
  // By the rules of GL, a whole cube map can be updated through this command, with its faces as
  // layers. A zoffset of 2 and a depth of 3 then touch faces 2, 3 and 4, which are +Y, -Y and +Z.
  // The bound form takes a single face as its target instead.
  tex_sub_image(named_texture(texture, __func__, V),
                {3, level, box_3d(xoffset, yoffset, zoffset, width, height, depth)}, {format, type, pixels});
}

// Unlike the other EXT forms, this one finds its texture by name alone and does not look at its target.
void glTextureSubImage1DEXT(GLuint texture, GLenum, GLint level, GLint xoffset, GLsizei width, GLenum format,
                            GLenum type, const void* pixels) {
  // The target parameter has no name, so the body cannot use it by accident. It stays in the
  // signature because callers pass it, and removing it would shift all the arguments that follow.
  tex_sub_image(named_texture(texture, __func__), {1, level, box_1d(xoffset, width)}, {format, type, pixels});
}
// From two dimensions on, the target counts again: it goes to ext_texture with the name, so this
// lookup can depend on both.
void glTextureSubImage2DEXT(GLuint texture, GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width,
                            GLsizei height, GLenum format, GLenum type, const void* pixels) {
  tex_sub_image(ext_texture(texture, target, __func__), {2, level, box_2d(xoffset, yoffset, width, height)},
                {format, type, pixels});
}
void glTextureSubImage3DEXT(GLuint texture, GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint zoffset,
                            GLsizei width, GLsizei height, GLsizei depth, GLenum format, GLenum type,
                            const void* pixels) {
  tex_sub_image(ext_texture(texture, target, __func__),
                {3, level, box_3d(xoffset, yoffset, zoffset, width, height, depth)}, {format, type, pixels});
}

// These three report under the names of the commands that define images.
void glMultiTexSubImage1DEXT(GLenum texunit, GLenum target, GLint level, GLint xoffset, GLsizei width, GLenum format,
                             GLenum type, const void* pixels) {
  // The name is a literal because __func__ would give the name with Sub in it and so change the
  // text of the errors. The literal has to follow the dimension count by hand: 1DEXT goes with 1
  // here, and the next two go with 2 and 3.
  tex_sub_image(unit_texture(texunit, target, "glMultiTexImage1DEXT"), {1, level, box_1d(xoffset, width)},
                {format, type, pixels});
}
void glMultiTexSubImage2DEXT(GLenum texunit, GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width,
                             GLsizei height, GLenum format, GLenum type, const void* pixels) {
  tex_sub_image(unit_texture(texunit, target, "glMultiTexImage2DEXT"),
                {2, level, box_2d(xoffset, yoffset, width, height)}, {format, type, pixels});
}
void glMultiTexSubImage3DEXT(GLenum texunit, GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint zoffset,
                             GLsizei width, GLsizei height, GLsizei depth, GLenum format, GLenum type,
                             const void* pixels) {
  tex_sub_image(unit_texture(texunit, target, "glMultiTexImage3DEXT"),
                {3, level, box_3d(xoffset, yoffset, zoffset, width, height, depth)}, {format, type, pixels});
}

// glCompressedTexImage

template <validation V>
void glCompressedTexImage1D(GLenum target, GLint level, GLenum internal_format, GLsizei width, GLint border,
                            GLsizei image_size, const void* data) {
  // No cast is needed here, since the compressed commands declare internal_format as a GLenum.
  // There is no format and type pair either: the internal format also describes the data, and
  // image_size says how many bytes the caller supplies.
  compressed_tex_image(bound_texture(target, __func__, V), {1, level, internal_format, {width, 1, 1}, border},
                       {image_size, data});
}
template <validation V>
void glCompressedTexImage2D(GLenum target, GLint level, GLenum internal_format, GLsizei width, GLsizei height,
                            GLint border, GLsizei image_size, const void* data) {
  // The byte count follows from blocks, not texels. With blocks of 4 by 4 texels and 8 bytes each,
  // an image of 16 by 16 has 4 * 4 = 16 blocks and needs 128 bytes. image_size is forwarded as the
  // caller stated it, so that the two can be compared later.
  compressed_tex_image(bound_texture(target, __func__, V), {2, level, internal_format, {width, height, 1}, border},
                       {image_size, data});
}
template <validation V>
void glCompressedTexImage3D(GLenum target, GLint level, GLenum internal_format, GLsizei width, GLsizei height,
                            GLsizei depth, GLint border, GLsizei image_size, const void* data) {
  // One image_size covers the whole depth. Four layers of the 128 byte image above make 512 bytes,
  // given in a single call.
  compressed_tex_image(bound_texture(target, __func__, V), {3, level, internal_format, {width, height, depth}, border},
                       {image_size, data});
}

void glCompressedTextureImage1DEXT(GLuint texture, GLenum target, GLint level, GLenum internal_format, GLsizei width,
                                   GLint border, GLsizei image_size, const void* data) {
  compressed_tex_image(ext_texture(texture, target, __func__), {1, level, internal_format, {width, 1, 1}, border},
                       {image_size, data});
}
void glCompressedTextureImage2DEXT(GLuint texture, GLenum target, GLint level, GLenum internal_format, GLsizei width,
                                   GLsizei height, GLint border, GLsizei image_size, const void* data) {
  compressed_tex_image(ext_texture(texture, target, __func__), {2, level, internal_format, {width, height, 1}, border},
                       {image_size, data});
}
void glCompressedTextureImage3DEXT(GLuint texture, GLenum target, GLint level, GLenum internal_format, GLsizei width,
                                   GLsizei height, GLsizei depth, GLint border, GLsizei image_size, const void* data) {
  // The name and target go through the same ext_texture lookup as in glTextureImage3DEXT. Only the
  // payload differs, being a size and a pointer.
  compressed_tex_image(ext_texture(texture, target, __func__),
                       {3, level, internal_format, {width, height, depth}, border}, {image_size, data});
}

void glCompressedMultiTexImage1DEXT(GLenum texunit, GLenum target, GLint level, GLenum internal_format, GLsizei width,
                                    GLint border, GLsizei image_size, const void* data) {
  // As with glMultiTexImage, the true belongs to the definition of an image and is absent from the
  // compressed sub-image forms further down.
  compressed_tex_image(unit_texture(texunit, target, __func__, true),
                       {1, level, internal_format, {width, 1, 1}, border}, {image_size, data});
}
void glCompressedMultiTexImage2DEXT(GLenum texunit, GLenum target, GLint level, GLenum internal_format, GLsizei width,
                                    GLsizei height, GLint border, GLsizei image_size, const void* data) {
  compressed_tex_image(unit_texture(texunit, target, __func__, true),
                       {2, level, internal_format, {width, height, 1}, border}, {image_size, data});
}
void glCompressedMultiTexImage3DEXT(GLenum texunit, GLenum target, GLint level, GLenum internal_format, GLsizei width,
                                    GLsizei height, GLsizei depth, GLint border, GLsizei image_size, const void* data) {
  compressed_tex_image(unit_texture(texunit, target, __func__, true),
                       {3, level, internal_format, {width, height, depth}, border}, {image_size, data});
}

// glCompressedTexSubImage

template <validation V>
void glCompressedTexSubImage1D(GLenum target, GLint level, GLint xoffset, GLsizei width, GLenum format,
                               GLsizei image_size, const void* data) {
  // The format is an argument of its own because compressed_pixels holds just a size and a
  // pointer, and sub_image_request has no format field. When a whole image is defined, the same
  // information travels inside the request as its internal format.
  compressed_tex_sub_image(bound_texture(target, __func__, V), {1, level, box_1d(xoffset, width)}, format,
                           {image_size, data});
}
template <validation V>
void glCompressedTexSubImage2D(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height,
                               GLenum format, GLsizei image_size, const void* data) {
  // Offsets and sizes are in texels even for block formats. With 4 by 4 blocks of 8 bytes, a
  // region of 8 by 8 at (8, 4) starts on a block corner and covers four blocks, so its data is 32
  // bytes.
  compressed_tex_sub_image(bound_texture(target, __func__, V), {2, level, box_2d(xoffset, yoffset, width, height)},
                           format, {image_size, data});
}
template <validation V>
void glCompressedTexSubImage3D(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint zoffset, GLsizei width,
                               GLsizei height, GLsizei depth, GLenum format, GLsizei image_size, const void* data) {
  compressed_tex_sub_image(bound_texture(target, __func__, V),
                           {3, level, box_3d(xoffset, yoffset, zoffset, width, height, depth)}, format,
                           {image_size, data});
}

template <validation V>
void glCompressedTextureSubImage1D(GLuint texture, GLint level, GLint xoffset, GLsizei width, GLenum format,
                                   GLsizei image_size, const void* data) {
  compressed_tex_sub_image(named_texture(texture, __func__, V), {1, level, box_1d(xoffset, width)}, format,
                           {image_size, data});
}
template <validation V>
void glCompressedTextureSubImage2D(GLuint texture, GLint level, GLint xoffset, GLint yoffset, GLsizei width,
                                   GLsizei height, GLenum format, GLsizei image_size, const void* data) {
  compressed_tex_sub_image(named_texture(texture, __func__, V), {2, level, box_2d(xoffset, yoffset, width, height)},
                           format, {image_size, data});
}
template <validation V>
void glCompressedTextureSubImage3D(GLuint texture, GLint level, GLint xoffset, GLint yoffset, GLint zoffset,
                                   GLsizei width, GLsizei height, GLsizei depth, GLenum format, GLsizei image_size,
                                   const void* data) {
  // As in glTextureSubImage3D, zoffset and depth may select faces of a cube map. The data then
  // holds those faces one after another, and image_size is their sum.
  compressed_tex_sub_image(named_texture(texture, __func__, V),
                           {3, level, box_3d(xoffset, yoffset, zoffset, width, height, depth)}, format,
                           {image_size, data});
}

void glCompressedTextureSubImage1DEXT(GLuint texture, GLenum target, GLint level, GLint xoffset, GLsizei width,
                                      GLenum format, GLsizei image_size, const void* data) {
  // Unlike glTextureSubImage1DEXT, this 1D form does pass its target to the lookup. The two should
  // not be made alike without considering which calls would then be accepted.
  compressed_tex_sub_image(ext_texture(texture, target, __func__), {1, level, box_1d(xoffset, width)}, format,
                           {image_size, data});
}
void glCompressedTextureSubImage2DEXT(GLuint texture, GLenum target, GLint level, GLint xoffset, GLint yoffset,
                                      GLsizei width, GLsizei height, GLenum format, GLsizei image_size,
                                      const void* data) {
  compressed_tex_sub_image(ext_texture(texture, target, __func__), {2, level, box_2d(xoffset, yoffset, width, height)},
                           format, {image_size, data});
}
void glCompressedTextureSubImage3DEXT(GLuint texture, GLenum target, GLint level, GLint xoffset, GLint yoffset,
                                      GLint zoffset, GLsizei width, GLsizei height, GLsizei depth, GLenum format,
                                      GLsizei image_size, const void* data) {
  compressed_tex_sub_image(ext_texture(texture, target, __func__),
                           {3, level, box_3d(xoffset, yoffset, zoffset, width, height, depth)}, format,
                           {image_size, data});
}

void glCompressedMultiTexSubImage1DEXT(GLenum texunit, GLenum target, GLint level, GLint xoffset, GLsizei width,
                                       GLenum format, GLsizei image_size, const void* data) {
  // These three report under their own names through __func__, unlike the uncompressed
  // glMultiTexSubImage forms.
  compressed_tex_sub_image(unit_texture(texunit, target, __func__), {1, level, box_1d(xoffset, width)}, format,
                           {image_size, data});
}
void glCompressedMultiTexSubImage2DEXT(GLenum texunit, GLenum target, GLint level, GLint xoffset, GLint yoffset,
                                       GLsizei width, GLsizei height, GLenum format, GLsizei image_size,
                                       const void* data) {
  compressed_tex_sub_image(unit_texture(texunit, target, __func__), {2, level, box_2d(xoffset, yoffset, width, height)},
                           format, {image_size, data});
}
void glCompressedMultiTexSubImage3DEXT(GLenum texunit, GLenum target, GLint level, GLint xoffset, GLint yoffset,
                                       GLint zoffset, GLsizei width, GLsizei height, GLsizei depth, GLenum format,
                                       GLsizei image_size, const void* data) {
  compressed_tex_sub_image(unit_texture(texunit, target, __func__),
                           {3, level, box_3d(xoffset, yoffset, zoffset, width, height, depth)}, format,
                           {image_size, data});
}

// glCopyTexImage

template <validation V>
void glCopyTexImage1D(GLenum target, GLint level, GLenum internal_format, GLint x, GLint y, GLsizei width,
                      GLint border) {
  // Here x and y are the lower left corner of the source in the framebuffer, not a place in the
  // texture. They stay outside the request, which describes the destination only. The height of 1
  // also means that a single row is read.
  copy_tex_image(bound_texture(target, __func__, V), {1, level, internal_format, {width, 1, 1}, border}, x, y);
}
template <validation V>
void glCopyTexImage2D(GLenum target, GLint level, GLenum internal_format, GLint x, GLint y, GLsizei width,
                      GLsizei height, GLint border) {
  // The group ends at two dimensions because GL has no command that defines a 3D image by copying.
  // An application defines the image first, for example with glTexImage3D, and then fills it slice
  // by slice with glCopyTexSubImage3D.
  copy_tex_image(bound_texture(target, __func__, V), {2, level, internal_format, {width, height, 1}, border}, x, y);
}

void glCopyTextureImage1DEXT(GLuint texture, GLenum target, GLint level, GLenum internal_format, GLint x, GLint y,
                             GLsizei width, GLint border) {
  copy_tex_image(ext_texture(texture, target, __func__), {1, level, internal_format, {width, 1, 1}, border}, x, y);
}
void glCopyTextureImage2DEXT(GLuint texture, GLenum target, GLint level, GLenum internal_format, GLint x, GLint y,
                             GLsizei width, GLsizei height, GLint border) {
  copy_tex_image(ext_texture(texture, target, __func__), {2, level, internal_format, {width, height, 1}, border}, x, y);
}

void glCopyMultiTexImage1DEXT(GLenum texunit, GLenum target, GLint level, GLenum internal_format, GLint x, GLint y,
                              GLsizei width, GLint border) {
  // This defines an image but does not pass the true that glMultiTexImage1DEXT does, so
  // unit_texture runs with its default.
  copy_tex_image(unit_texture(texunit, target, __func__), {1, level, internal_format, {width, 1, 1}, border}, x, y);
}
void glCopyMultiTexImage2DEXT(GLenum texunit, GLenum target, GLint level, GLenum internal_format, GLint x, GLint y,
                              GLsizei width, GLsizei height, GLint border) {
  copy_tex_image(unit_texture(texunit, target, __func__), {2, level, internal_format, {width, height, 1}, border}, x,
                 y);
}

// glCopyTexSubImage

template <validation V>
void glCopyTexSubImage1D(GLenum target, GLint level, GLint xoffset, GLint x, GLint y, GLsizei width) {
  // The destination offset comes before the source position in the signature, and all of them are
  // GLint. xoffset must go into the box and x and y must stay separate; mixing them up compiles
  // and copies the wrong texels.
  copy_tex_sub_image(bound_texture(target, __func__, V), {1, level, box_1d(xoffset, width)}, x, y);
}
template <validation V>
void glCopyTexSubImage2D(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint x, GLint y, GLsizei width,
                         GLsizei height) {
  copy_tex_sub_image(bound_texture(target, __func__, V), {2, level, box_2d(xoffset, yoffset, width, height)}, x, y);
}
template <validation V>
void glCopyTexSubImage3D(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint zoffset, GLint x, GLint y,
                         GLsizei width, GLsizei height) {
  // The source is a flat rectangle, so the box is made with box_2d and lies in one slice: zoffset
  // 5 with 32 by 32 writes to slice 5 alone. The count is still 3, because it stands for the
  // command and its targets, not for the shape of the box. Note that box_2d takes zoffset last,
  // while box_3d takes it third.
  copy_tex_sub_image(bound_texture(target, __func__, V), {3, level, box_2d(xoffset, yoffset, width, height, zoffset)},
                     x, y);
}

template <validation V>
void glCopyTextureSubImage1D(GLuint texture, GLint level, GLint xoffset, GLint x, GLint y, GLsizei width) {
  copy_tex_sub_image(named_texture(texture, __func__, V), {1, level, box_1d(xoffset, width)}, x, y);
}
template <validation V>
void glCopyTextureSubImage2D(GLuint texture, GLint level, GLint xoffset, GLint yoffset, GLint x, GLint y, GLsizei width,
                             GLsizei height) {
  copy_tex_sub_image(named_texture(texture, __func__, V), {2, level, box_2d(xoffset, yoffset, width, height)}, x, y);
}
template <validation V>
void glCopyTextureSubImage3D(GLuint texture, GLint level, GLint xoffset, GLint yoffset, GLint zoffset, GLint x, GLint y,
                             GLsizei width, GLsizei height) {
  // For a cube map, zoffset picks the one face that receives the rectangle, so filling all six
  // takes six calls.
  copy_tex_sub_image(named_texture(texture, __func__, V), {3, level, box_2d(xoffset, yoffset, width, height, zoffset)},
                     x, y);
}

void glCopyTextureSubImage1DEXT(GLuint texture, GLenum target, GLint level, GLint xoffset, GLint x, GLint y,
                                GLsizei width) {
  // The 1D form passes its target here too, as the other two copying forms of this group do.
  copy_tex_sub_image(ext_texture(texture, target, __func__), {1, level, box_1d(xoffset, width)}, x, y);
}
void glCopyTextureSubImage2DEXT(GLuint texture, GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint x,
                                GLint y, GLsizei width, GLsizei height) {
  copy_tex_sub_image(ext_texture(texture, target, __func__), {2, level, box_2d(xoffset, yoffset, width, height)}, x, y);
}
void glCopyTextureSubImage3DEXT(GLuint texture, GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint zoffset,
                                GLint x, GLint y, GLsizei width, GLsizei height) {
  // The name is a literal that differs from __func__, which would add EXT. Putting __func__ here
  // would change the name that the lookup is given.
  copy_tex_sub_image(ext_texture(texture, target, "glCopyTextureSubImage3D"),
                     {3, level, box_2d(xoffset, yoffset, width, height, zoffset)}, x, y);
}

void glCopyMultiTexSubImage1DEXT(GLenum texunit, GLenum target, GLint level, GLint xoffset, GLint x, GLint y,
                                 GLsizei width) {
  copy_tex_sub_image(unit_texture(texunit, target, __func__), {1, level, box_1d(xoffset, width)}, x, y);
}
void glCopyMultiTexSubImage2DEXT(GLenum texunit, GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint x,
                                 GLint y, GLsizei width, GLsizei height) {
  copy_tex_sub_image(unit_texture(texunit, target, __func__), {2, level, box_2d(xoffset, yoffset, width, height)}, x,
                     y);
}
void glCopyMultiTexSubImage3DEXT(GLenum texunit, GLenum target, GLint level, GLint xoffset, GLint yoffset,
                                 GLint zoffset, GLint x, GLint y, GLsizei width, GLsizei height) {
  // This name is also a literal without EXT, while the 1D and 2D forms above use __func__. As in
  // the other 3D copies, the box is one slice at zoffset.
  copy_tex_sub_image(unit_texture(texunit, target, "glCopyMultiTexSubImage3D"),
                     {3, level, box_2d(xoffset, yoffset, width, height, zoffset)}, x, y);
}

}  // namespace brelind
