/* A runtime DLL built for 32-bit Windows: present where the runtime's DLL should be, but
   not loadable into the 64-bit application (the wrong-architecture start-up case). */
__declspec(dllexport) long __stdcall CreateWebViewEnvironmentWithOptionsInternal(int check, int type, const void* folder,
                                                                                void* options, void* handler) {
  (void)check;
  (void)type;
  (void)folder;
  (void)options;
  (void)handler;
  return 0;
}
