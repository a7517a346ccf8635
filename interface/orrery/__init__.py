"""orrery: a small component framework."""
