/* A tiny host: starts the engine on the device VELMORA_DEVICE names (the
 * offline device here), renders two blocks of silence and stops. */
#include <stdio.h>
#include <string.h>
#include <velmora.h>

int main(void) {
    VLW_Engine* engine = VLW_Initialize(8000, 1, 16, 50);
    if (!engine) {
        fprintf(stderr, "host: VLW_Initialize failed: %s\n", VLW_GetLastError());
        return 1;
    }
    if (strncmp(VLW_GetDeviceName(engine), "offline:", 8) != 0) {
        fprintf(stderr, "host: unexpected device %s\n", VLW_GetDeviceName(engine));
        VLW_Finish(engine);
        return 1;
    }
    if (VLW_PlaySound_cs(engine, "no-such-reader.xyz") != 0 || VLW_RenderBlocks(engine, 2) != 2) {
        fprintf(stderr, "host: unexpected result: %s\n", VLW_GetLastError());
        VLW_Finish(engine);
        return 1;
    }
    VLW_Finish(engine);
    return 0;
}
