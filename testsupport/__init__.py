"""Helpers shared by the test suites: where the build is, the import
guard, child interpreters and the private package world."""
