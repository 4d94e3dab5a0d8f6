/* Encodes a small picture with a lossless Quarlin codec, decodes the stream again and checks
 * that every pixel came back. Plain C: the library's interface is C. Exit status 0 on success. */
#include <quarlin.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Each pixel takes four bytes, so a line is 97 × 4 = 388 bytes and the picture 61 × 388 = 23,668
   bytes. */
enum { WIDTH = 97, HEIGHT = 61, BPP = 32, BYTES_PER_LINE = WIDTH * 4 };

/* LOCO (codec row 8) with the bzip2 back-end: a coder and an entropy stage behind it. */
#define CODEC (0x80u | QUARLIN_ENTROPY_BZIP2)

/* Prints the failing step with the library's result code and its message, falling back to "no
   message" when the library has none, and returns 1 so main can return it as the exit status. */
static int fail(const char* what, int result) {
  const char* text = quarlin_error_string(result);
  fprintf(stderr, "quarlin-consumer: %s failed: result %d (%s)\n", what, result,
          text ? text : "no message");
  return 1;
}

int main(void) {
  /* Static storage keeps the three buffers off the stack; the stream buffer holds four times the
     picture's size, room for an encoding larger than its input. */
  static uint8_t pixels[HEIGHT * BYTES_PER_LINE];
  static uint8_t stream[4 * HEIGHT * BYTES_PER_LINE];
  static uint8_t decoded[HEIGHT * BYTES_PER_LINE];
  for (int y = 0; y < HEIGHT; ++y) {
    for (int x = 0; x < WIDTH; ++x) {
      uint8_t* p = pixels + y * BYTES_PER_LINE + x * 4;
      /* No channel wraps: at x = 96, y = 60 the first byte is 192 + 60 = 252 and the third 240. */
      p[0] = (uint8_t)(x * 2 + y);
      p[1] = (uint8_t)(x ^ y);
      p[2] = (uint8_t)(y * 4);
      p[3] = 0;
    }
  }

  quarlin_ctx* ctx = quarlin_new_context(0);
  if (!ctx) return fail("making a context", QUARLIN_OUT_OF_MEMORY);
  quarlin_destination* sink = quarlin_memory_destination_new(stream, sizeof stream);
  ctx->destination = sink;
  int result = quarlin_encode_simple(ctx, CODEC, pixels, WIDTH, HEIGHT, BYTES_PER_LINE, BPP);
  /* The written length is read from the sink before it is freed, and the context's pointer is
     cleared first so it never refers to a freed destination. */
  const size_t length = (size_t)sink->total_out;
  ctx->destination = NULL;
  quarlin_memory_destination_free(sink);
  if (result != QUARLIN_OK) return fail("encoding", result);

  quarlin_header header;
  /* The header is parsed from the encoded bytes so its codec name can be printed at the end; a
     parse failure is reported as result 2. */
  if (!quarlin_parse_header(stream, length, &header)) return fail("reading the header", 2);

  quarlin_source* source = quarlin_memory_source_new(stream, length);
  ctx->source = source;
  int width = 0, height = 0, bpp = 0;
  result = quarlin_decode(ctx, NULL, 0, 0, 0, decoded, sizeof decoded, &width, &height, &bpp);
  ctx->source = NULL;
  quarlin_memory_source_free(source);
  quarlin_free_context(ctx);
  if (result != QUARLIN_OK) return fail("decoding", result);

  if (width != WIDTH || height != HEIGHT || bpp != BPP) {
    fprintf(stderr, "quarlin-consumer: decoded %d x %d at %d bpp, encoded %d x %d at %d\n", width,
            height, bpp, WIDTH, HEIGHT, BPP);
    return 1;
  }
  for (int y = 0; y < HEIGHT; ++y) {
    for (int x = 0; x < WIDTH; ++x) {
      /* Decoded pixels are read with the same 388-byte stride, and only the first three bytes of
         each pixel are compared; the fourth, written as zero, is not. */
      if (memcmp(pixels + y * BYTES_PER_LINE + x * 4, decoded + y * WIDTH * 4 + x * 4, 3) != 0) {
        fprintf(stderr, "quarlin-consumer: pixel %d, %d differs\n", x, y);
        return 1;
      }
    }
  }
  printf("%s: %d x %d, %zu bytes, decoded unchanged\n", quarlin_codec_name(header.codec), width,
         height, length);
  return 0;
}
