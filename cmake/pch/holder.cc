// Does no work and returns 0, giving this source a function to define.
int vm_precompiled_headers_holder() { return 0; }
