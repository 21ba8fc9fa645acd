// The web-process module (BytesExtension.cpp), built first, as bytes of the executable.
// VE_LUNA_WEB_EXTENSION is its path in the build tree.
asm(".section .rodata\n"
    ".balign 16\n"
    ".global veluna_web_extension\n"
    "veluna_web_extension:\n"
    ".incbin \"" VE_LUNA_WEB_EXTENSION "\"\n"
    ".global veluna_web_extension_end\n"
    "veluna_web_extension_end:\n"
    ".previous\n");
