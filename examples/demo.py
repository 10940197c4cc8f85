"""Build a frame from Python lists and take its columns back out."""

import tolvi

frame = tolvi.Frame.from_dict(
    {
        "id": [1, 2, 3, 4],
        "name": ["ada", None, "grace", "linus"],
        "score": [9.5, 7.25, None, 8.0],
        "active": [True, False, None, True],
    }
)

print("shape:", frame.shape())
print("dtypes:", {name: frame.dtypes()[name] for name in frame.column_names()})
score = frame.column_by_name("score")
print("score as list:", score.to_python_list())
print("score as NumPy view:", score.to_numpy_float())
print("score null mask:", score.get_null_mask())
