/* hv_sha512.h: SHA-512 for the verifier firmware, streaming so that a signature can hash a
 * message of any length without a buffer of its own. The context may hold secret input (the
 * signing nonce prefix): hv_sha512_final wipes it. */
#ifndef HV_SHA512_H
#define HV_SHA512_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  uint64_t state[8];
  uint64_t length; /* bytes hashed so far */
  uint8_t block[128];
  size_t filled; /* bytes waiting in `block` */
} hv_sha512_context;

void hv_sha512_init(hv_sha512_context *context);
void hv_sha512_update(hv_sha512_context *context, const uint8_t *data, size_t length);
/* Writes the 64-byte digest and wipes the context. */
void hv_sha512_final(hv_sha512_context *context, uint8_t digest[64]);

/* The digest of one buffer. */
void hv_sha512(uint8_t digest[64], const uint8_t *data, size_t length);

#ifdef __cplusplus
}
#endif

#endif
