// The parent's own library named core.
int parent_core_answer() { return 42; }
