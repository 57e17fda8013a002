// The binary that builds the test files' precompiled headers; every test binary reuses them. It runs no test.
