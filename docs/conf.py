"""Sphinx configuration of the vesko documentation.

Build with ``python -m sphinx -W -b html docs docs/_build/html`` after
``pip install '.[docs]'``. The gallery in ``gallery/`` runs at every build and
its examples assert their results, so a failing physics check fails the build.
"""

import os
import warnings

import vesko

project = "vesko"
author = "the vesko developers"
copyright = "2026, the vesko developers"
release = vesko.__version__
version = release

extensions = [
    "sphinx.ext.autodoc",
    "sphinx.ext.mathjax",
    "numpydoc",
    "sphinx_gallery.gen_gallery",
]

exclude_patterns = ["_build", "gallery/GALLERY_HEADER.rst"]
# Single backticks mark code, as in the module's own docstrings.
default_role = "code"
nitpicky = True

html_theme = "furo"
html_title = f"vesko {release}"
html_show_sourcelink = False

autodoc_member_order = "bysource"
autodoc_typehints = "none"  # the numpydoc sections give the types

numpydoc_show_class_members = False
numpydoc_class_members_toctree = False
numpydoc_xref_param_type = False

sphinx_gallery_conf = {
    "examples_dirs": "gallery",
    "gallery_dirs": "auto_examples",
    "filename_pattern": r"/plot_",
    "within_subsection_order": "FileNameSortKey",
    "download_all_examples": False,
    "remove_config_comments": True,
    "show_memory": False,
    "image_scrapers": ("matplotlib",),
    "matplotlib_animations": False,
    # Any example that raises (a failed physics check) fails the build.
    "abort_on_example_error": True,
    "capture_repr": ("_repr_html_",),
    "min_reported_time": 0,
}

# The examples draw with matplotlib's file backend, whatever the environment.
os.environ.setdefault("MPLBACKEND", "Agg")
# Matplotlib may tell that the Agg backend cannot show figures; that is expected.
warnings.filterwarnings("ignore", message="(?s).*non-GUI backend", category=UserWarning)
