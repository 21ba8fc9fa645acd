// Start-up is sequenced here; each step lives in its own unit.
int main() { return 0; }
